/*
 * Wires the block models into one machine: each is mapped on the bus at its base address, and
 * callbacks carry reset and clock changes from the RCT block to the flash controller. The flash
 * path is built in dependency order, image, device, then controller, since each takes the one
 * before it.
 */
#include "Board.h"

namespace board {

Board::Board(const BoardOptions &options) : l2cc_(options.l2CacheOn)
{
    machine_.SetEntryCpsr(options.entryCpsr);
    machine_.SetEntryRegisters(options.entryRegisters);
    if (options.sctlr) {
        machine_.PresentSctlr(*options.sctlr);
    }
    machine_.bus().Map(Rct::kBase, Rct::kSize, rct_);
    for (size_t group = 0; group < gpio_.size(); group++) {
        machine_.bus().Map(kGpioGroupBase[group], GpioGroup::kSize, gpio_[group]);
    }
    machine_.bus().Map(Iomux::kBase, Iomux::kSize, iomux_);
    machine_.bus().Map(RtcPulls::kBase, RtcPulls::kSize, rtcPulls_);
    for (size_t controller = 0; controller < vic_.size(); controller++) {
        machine_.bus().Map(kVicBase[controller], Vic::kSize, vic_[controller]);
    }
    machine_.bus().Map(Uart::kBase, Uart::kSize, uart_);

    // Flash path. The plan is checked before the image file is opened or created.
    nand::Faults faults = nand::Faults::Parse(options.faultPlan);
    auto image = options.nandImage.empty() ? std::make_unique<nand::NandImage>()
                                           : std::make_unique<nand::NandImage>(options.nandImage);
    nand_ = std::make_unique<nand::NandDevice>(std::move(image), std::move(faults));
    flash_ = std::make_unique<FlashController>(machine_.bus(), *nand_, fdma_, clock_);
    machine_.bus().Map(FlashController::kFioBase, FlashController::kFioSize, flash_->fio());
    machine_.bus().Map(FlashController::kNandBase, FlashController::kNandSize, flash_->nandUnit());
    machine_.bus().Map(FlashDma::kBase, FlashDma::kSize, fdma_);
    machine_.bus().Map(FlashDma::kFifoBase, FlashDma::kFifoSize, fifo_);
    // The callbacks hold this, which stays valid because a Board can be neither copied nor moved.
    rct_.OnSoftReset1([this](uint32_t value, uint32_t) { flash_->OnSoftReset1(value); });
    // The command unit counts its bus cycles in core clock cycles.
    flash_->SetNandClockHz(rct_.CoreClockHz());
    // The call above sets the rate in force now; this one follows later changes.
    rct_.OnCoreClock([this](uint32_t hz) { flash_->SetNandClockHz(hz); });

    machine_.bus().Map(L2cc::kBase, L2cc::kSize, l2cc_);
    machine_.bus().Map(I2s::kBase, I2s::kSize, i2s_);
}

CacheOps &Board::ObserveCaches(CacheOps::Options options)
{
    // Later calls return the same observer and ignore their options, so the DMA watch is attached
    // once.
    if (!cacheOps_) {
        cacheOps_ = std::make_unique<CacheOps>(machine_, CacheOps::CacheUnitFunctions(), options);
        cacheOps_->WatchFlashDma(fdma_);
    }
    return *cacheOps_;
}

}  // namespace board
