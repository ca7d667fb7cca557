#!/usr/bin/env bash
# Fails on an include under src/ that reaches a layer its folder may not use, and on a
# product name inside the platform layer. The layers, lowest first:
#   platform/                  the system binding; knows nothing of the product
#   serial/, res/              the serial port object; templates, texts and pictures
#   sim/                       the simulated Base: only the platform's serial and clock parts
#   ui/ + update/ + firmware/  the window's logic; ui/ never includes update/ or firmware/
#   trace/                     the serial trace; never the window's logic
#   headless/                  the command-line front end; the window's logic and below
#   app/                       start-up and wiring; nothing includes it but tests and fuzzers
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

allowed() {
    case "$1" in
        platform) echo "platform/" ;;
        serial) echo "serial/ platform/" ;;
        res) echo "res/ platform/" ;;
        sim) echo "sim/ platform/serial/ platform/clock/" ;;
        ui) echo "ui/ serial/ res/ platform/" ;;
        update | firmware) echo "update/ firmware/ ui/ serial/ res/ platform/" ;;
        trace) echo "trace/ serial/ res/ platform/" ;;
        headless) echo "headless/ ui/ update/ firmware/ serial/ res/ platform/" ;;
        app) echo "app/ headless/ trace/ sim/ ui/ update/ firmware/ serial/ res/ platform/" ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    layer=${file#src/}
    layer=${layer%%/*}
    ok=$(allowed "$layer")
    if [ -z "$ok" ]; then
        echo "$file: the folder src/$layer/ is not a known layer"
        status=1
        continue
    fi
    while IFS=: read -r line target; do
        # Same-folder includes without a path (generated .moc files) belong to the file.
        [[ "$target" == */* ]] || continue
        fits=0
        for prefix in $ok; do
            [[ "$target" == "$prefix"* ]] && fits=1 && break
        done
        if ((!fits)); then
            echo "$file:$line: includes $target, outside what src/$layer/ may use ($ok)"
            status=1
        fi
    done < <(grep -nE '^\s*#\s*include\s+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

# The product's names are handed to the platform layer, never written into it.
if hits=$(grep -rnE 'kvrt|Vornholt|Pellicon' src/platform --include='*.h' --include='*.cpp' |
          grep -vE '^[^:]+:[0-9]+:\s*//'); then
    echo "$hits" | sed 's/^/product name in the platform layer: /'
    status=1
fi
exit $status
