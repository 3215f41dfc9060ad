#include <cstdio>

int main() {
    std::puts("orlix-winpe: task execution is not built yet");
    return 2;
}
