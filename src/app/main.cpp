// Placeholder until start-up lands.
#include <cstdio>

int main() {
    std::puts("kvrt-update");
    return 0;
}
