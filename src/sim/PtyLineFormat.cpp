#include "sim/PtyLineFormat.h"

// termios2 lives in the kernel's header, which clashes with <termios.h>: this file
// includes only the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

bool ReadPtyLineFormat(int fd, plat::LineFormat* format) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    format->baud = t.c_ospeed;
    if (!(t.c_cflag & PARENB))
        format->parity = 'N';
    else if (t.c_cflag & CMSPAR)
        format->parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        format->parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    switch (t.c_cflag & CSIZE) {
        case CS5:
            format->dataBits = 5;
            break;
        case CS6:
            format->dataBits = 6;
            break;
        case CS7:
            format->dataBits = 7;
            break;
        default:
            format->dataBits = 8;
            break;
    }
    format->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

}  // namespace sim
