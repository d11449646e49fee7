// Time from ZOL_BailOut on another thread to the return of the runaway
// statement it stops, over several runs; prints the worst, in seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <zol/zol.h>

int main() {
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init)) return 1;
    ZOL_ToutPush([](int, char*, int) {});
    double worst = 0;
    for (int run = 0; run < 20; ++run) {
        std::atomic<std::chrono::steady_clock::time_point> asked{};
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            asked = std::chrono::steady_clock::now();
            ZOL_BailOut(1);
        });
        ZOL_ExecuteStr("x = 0LL & while 1 do x = x + 1");
        auto done = std::chrono::steady_clock::now();
        t.join();
        double s = std::chrono::duration<double>(done - asked.load()).count();
        if (s > worst) worst = s;
    }
    ZOL_ToutPop();
    ZOL_Cleanup(0);
    std::printf("%.9f\n", worst);
    return 0;
}
