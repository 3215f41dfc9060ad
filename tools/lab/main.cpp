#include <cstdio>

int main() {
    std::puts("orlix-lab: no commands yet");
    return 2;
}
