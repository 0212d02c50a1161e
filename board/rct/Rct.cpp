#include "Rct.h"

namespace board {

Rct::Rct() : RegisterBlock("RCT", kSize)
{
    Define(kSoftReset1, "SoftReset1", 0, kFlashReset | kCfReset | kFioReset1).onWrite =
        [this](Register &r, uint32_t old) {
            for (auto &fn : softReset1Listeners_) {
                fn(r.value, old);
            }
        };
}

}  // namespace board
