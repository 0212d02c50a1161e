#include "HeaderWorker.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mutation {

namespace {

// The blobs lie far from the firmware's code, data, buffers and stacks (the build without a
// payload ends below 0x00200000): the device tree at 0x00300000, the image at 0x00400000 with
// room for the largest partition behind it.
constexpr uint32_t kDtbBlob = 0x00300000;
constexpr uint32_t kImageBlob = 0x00400000;
constexpr uint32_t kResultRecord = 0x01F50000;
constexpr uint32_t kLoadAddress = board::kLoadAddress;

// A call that has not returned after this many instructions hangs: the longest a case takes, the
// CRC-32 of 24 MiB, is some 2e8.
constexpr uint64_t kInstructionBudget = 2'000'000'000;
constexpr uint64_t kWallBudgetUs = 120'000'000;

constexpr uint32_t kEntryMagic = 0x8732DFE6;
constexpr uint32_t kMetaMagic = 0x33219FBD;
constexpr uint32_t kEntryBytes = 28, kParamMagicOffset = 1524, kMetaMagicOffset = 600, kMetaEntryBytes = 40;

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

void OnGuardRead(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user)
{
    static_cast<GuardWatch *>(user)->Read(static_cast<uint32_t>(address), "the CPU");
}

uint32_t PagesOf(uint32_t bytes) { return std::max<uint32_t>(1, (bytes + kPageBytes - 1) / kPageBytes); }

}  // namespace

HeaderWorker::HeaderWorker(std::string elf, int layout) : elf_(std::move(elf)), layout_(layout) { Start(); }

HeaderWorker::~HeaderWorker() = default;

// A fresh board: start-up to main, the layout's sizes into the size table, then the flash path,
// the clock record and the flash manager's initialisation as main runs them, and main's erase pass.
void HeaderWorker::Start()
{
    board_ = std::make_unique<board::Board>();
    board::Machine &m = board_->machine();
    m.LoadElf(elf_);
    m.trace().Enable(false);
    const board::RunResult r = m.RunToMain();
    if (r.ended != board::Ended::Returned) {
        throw std::runtime_error(std::string("start-up did not reach main: ") + board::EndedName(r.ended) + " " +
                                 r.detail);
    }
    firmwareEnd_ = m.Sym("end");
    if (firmwareEnd_ > kDtbBlob) {
        throw std::runtime_error("the firmware reaches the blobs' place at " + Hex(kDtbBlob));
    }
    const Layout &layout = LayoutOf(layout_);
    m.Write(m.Sym("ZorvFW_PartitionSize"), layout.sizes.data(), sizeof layout.sizes);
    m.Call("ZorvRTSL_I2sEnableFdma");
    m.Call("ZorvRTSL_FioResetAll");
    m.Call("ZorvRTSL_FioExitRandomMode");
    m.Write32(m.Sym("ZorvClkDomainCtrl") + 44 + 4 * 5, 432'000'000);  // core PLL of the 216 MHz core clock
    if (m.Call("ZorvNonOS_NandInit", {m.Sym("ZorvNAND_DevInfo")}) != 0) {
        throw std::runtime_error("the flash manager's initialisation failed");
    }
    for (int p = 0; p < kFwPartitions; p++) {
        const uint32_t start = m.Read32(m.Sym("ZorvNAND_FwPartInfo") + 4 * p);
        const uint32_t blocks = m.Read32(m.Sym("ZorvNAND_FwPartInfo") + 40 + 4 * p);
        if (start != layout.start[p] || blocks != layout.blocks[p]) {
            throw std::runtime_error("partition " + std::to_string(p) + " laid out at " + std::to_string(start) + "+" +
                                     std::to_string(blocks) + ", expected " + std::to_string(layout.start[p]) + "+" +
                                     std::to_string(layout.blocks[p]));
        }
    }
    m.Call("ZorvNonOS_NandForceEraseAll");
    m.ClearConsole();
    board_->nand().ClearReprograms();
    table_.reset();
    m.budget().instructions = kInstructionBudget;
    m.budget().timeoutUs = kWallBudgetUs;
    board_->fdma().onDmaBuffer = [this](uint32_t address, uint32_t size, bool deviceReadsMemory) {
        if (!deviceReadsMemory || !watch_.active) {
            return;
        }
        for (const Range &g : watch_.guards) {
            if (address < g.end && address + size > g.begin) {
                watch_.Read(std::max(address, g.begin), "the flash DMA");
            }
        }
    };
}

// All DRAM outside the firmware's own image, buffers and stacks, but the two blobs.
std::vector<Range> HeaderWorker::Guards(uint32_t blobEnd, uint32_t dtbEnd) const
{
    std::vector<Range> out = {
        {0, kLoadAddress}, {firmwareEnd_, kDtbBlob}, {dtbEnd, kImageBlob}, {blobEnd, board::kDramBytes}};
    out.erase(std::remove_if(out.begin(), out.end(), [](const Range &r) { return r.begin >= r.end; }), out.end());
    return out;
}

bool HeaderWorker::PageHolds(uint32_t block, uint32_t page, const uint8_t *bytes) const
{
    return std::memcmp(board_->nand().Cells(block * kPagesPerBlock + page), bytes, kPageBytes) == 0;
}

Outcome HeaderWorker::Run(const Case &c)
{
    board::Machine &m = board_->machine();
    board::nand::NandDevice &nand = board_->nand();
    const std::vector<uint8_t> blob = MakeBlob(c);
    const std::vector<uint8_t> dtb = MakeDtbBlob(c);
    const Expected e = Expect(c, blob, dtb);
    Outcome out;
    out.index = c.index;
    out.cause = e.cause;
    std::vector<std::string> &v = out.violations;
    if (kImageBlob + blob.size() > kResultRecord) {
        v.push_back("case error: a blob of " + std::to_string(blob.size()) + " bytes does not fit");
        return out;
    }

    m.Write(kImageBlob, blob.data(), blob.size());
    const uint32_t blobEnd = kImageBlob + static_cast<uint32_t>(blob.size());
    const uint32_t dtbEnd = kDtbBlob + static_cast<uint32_t>(dtb.size());
    if (!dtb.empty()) {
        m.Write(kDtbBlob, dtb.data(), dtb.size());
    }
    m.Write32(m.Sym("DtbImageBegin"), dtb.empty() ? 0 : kDtbBlob);
    m.Write32(m.Sym("DtbImageEnd"), dtb.empty() ? 0 : dtbEnd);

    const board::nand::OperationCounts opsBefore = nand.Operations();
    std::vector<uint8_t> countsBefore(board::nand::kPages);
    for (uint32_t p = 0; p < board::nand::kPages; p++) {
        countsBefore[p] = static_cast<uint8_t>(std::min<uint32_t>(nand.ProgramCount(p), 255));
    }

    watch_.guards = Guards(blobEnd, dtbEnd);
    std::vector<uc_hook> hooks;
    for (const Range &g : watch_.guards) {
        uc_hook h = 0;
        if (uc_hook_add(m.uc(), &h, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&OnGuardRead), &watch_, g.begin,
                        g.end - 1) != UC_ERR_OK) {
            throw std::runtime_error("guard hook: uc_hook_add failed");
        }
        hooks.push_back(h);
    }
    watch_.reads = 0;
    watch_.active = true;
    m.ClearConsole();
    uint32_t r0 = 0;
    const uint32_t len = static_cast<uint32_t>(blob.size());
    const board::RunResult r =
        m.TryCall("ZorvFWPROG_NandPart", {static_cast<uint32_t>(c.partition), kImageBlob, len}, &r0);
    watch_.active = false;
    for (uc_hook h : hooks) {
        uc_hook_del(m.uc(), h);
    }
    out.instructions = r.instructions;
    out.returned = r.ended == board::Ended::Returned;
    out.code = static_cast<int32_t>(r0);

    if (r.ended != board::Ended::Returned) {
        v.push_back(std::string("did not return: ") + board::EndedName(r.ended) + " (" + r.detail + ")");
        Start();  // the board's state is unknown: the next case gets a fresh one
        return out;
    }
    if (watch_.reads != 0) {
        v.push_back(std::to_string(watch_.reads) + " reads outside the blob by " + watch_.by + ", the first at " +
                    Hex(watch_.first));
    }
    if (out.code != e.code) {
        v.push_back("returned " + std::to_string(out.code) + ", the header calls for " + std::to_string(e.code) + " (" +
                    CauseName(e.cause) + ")");
    }
    for (const board::nand::Reprogram &rp : nand.Reprograms()) {
        v.push_back("block " + std::to_string(rp.block) + " page " + std::to_string(rp.page) + " programmed " +
                    std::to_string(rp.programs) + " times since its erase");
    }
    nand.ClearReprograms();

    // The console shows the cause.
    const std::vector<std::string> &console = m.Console();
    auto printed = [&console](const std::string &text, bool prefix) {
        return std::any_of(console.begin(), console.end(), [&](const std::string &line) {
            return prefix ? line.rfind(text, 0) == 0 : line == text;
        });
    };
    if (e.cause == Cause::PartitionId) {
        if (!console.empty()) {
            v.push_back("printed \"" + console.front() + "\" for a partition id refused at once");
        }
    } else if (!e.message.empty() && !printed(e.message, e.messageIsPrefix)) {
        v.push_back("did not print \"" + e.message + "\"");
    }
    if (e.cause != Cause::PartitionId && printed("\r\nverifying image crc ...", false) != e.crcComputed) {
        v.push_back(e.crcComputed ? "did not verify the CRC-32" : "verified the CRC-32 of a header refused before it");
    }

    const bool touchesNothing = e.refused() || (e.cause == Cause::Writer && !e.dtbWritten &&
                                                c.partition != kSysSoftware && c.partition != kLinuxKernel);
    if (touchesNothing) {
        const board::nand::OperationCounts &ops = nand.Operations();
        if (ops.erases != opsBefore.erases || ops.pagePrograms != opsBefore.pagePrograms) {
            v.push_back("refused, but " + std::to_string(ops.erases - opsBefore.erases) + " erases and " +
                        std::to_string(ops.pagePrograms - opsBefore.pagePrograms) + " page programs");
        }
    } else if (e.cause == Cause::Written) {
        CheckWritten(c, e, blob, dtb, countsBefore, v);
    } else {
        // The layouts give the system software and a kernel past its reserve test blocks of their own.
        v.push_back("case error: a writer failure with flash effects is not modelled");
    }
    if (!v.empty()) {
        Start();
    }
    return out;
}

// The image page by page from its range's first block, nothing else programmed in its range, the
// device tree in the kernel's last block, partition 9 erased after the system software or a
// kernel, no other partition touched, and the table entry and meta record.
void HeaderWorker::CheckWritten(const Case &c, const Expected &e, const std::vector<uint8_t> &blob,
                                const std::vector<uint8_t> &dtb, const std::vector<uint8_t> &countsBefore,
                                std::vector<std::string> &v)
{
    const Layout &layout = LayoutOf(layout_);
    const board::nand::NandDevice &nand = board_->nand();
    const int p = c.partition;
    const uint32_t start = layout.start[p];
    // `pages` pages of `data` from the first block on, the rest of the blocks unprogrammed.
    auto check = [&](const char *what, uint32_t firstBlock, uint32_t blocks, const uint8_t *data, uint32_t pages) {
        for (uint32_t k = 0; k < blocks * kPagesPerBlock; k++) {
            const uint32_t block = firstBlock + k / kPagesPerBlock, page = k % kPagesPerBlock;
            const uint32_t count = nand.ProgramCount(block * kPagesPerBlock + page);
            if (k < pages && (count != 1 || !PageHolds(block, page, data + k * kPageBytes))) {
                v.push_back(std::string(what) + " page " + std::to_string(k) + " (block " + std::to_string(block) +
                            " page " + std::to_string(page) + ") does not read back");
                return;
            }
            if (k >= pages && count != 0) {
                v.push_back(std::string(what) + ": block " + std::to_string(block) + " page " + std::to_string(page) +
                            " programmed behind it");
                return;
            }
        }
    };
    check("image", start, e.imageBlocks, blob.data() + kHeaderBytes, PagesOf(e.imgLen));
    if (e.dtbWritten) {
        check("device tree", start + e.imageBlocks, 1, dtb.data() + kHeaderBytes, PagesOf(WordAt(dtb, 4 * kImgLen)));
    }
    const bool erases9 = p == kSysSoftware || p == kLinuxKernel;
    if (erases9) {
        check("hibernation partition", layout.start[kHibernation], layout.blocks[kHibernation], nullptr, 0);
    }
    // Outside the partition, the table's partition and (after 4 and 7) partition 9, nothing changed.
    auto inside = [&](uint32_t block, int q) {
        return block >= layout.start[q] && block < layout.start[q] + layout.blocks[q];
    };
    for (uint32_t block = 0; block < board::nand::kBlocks; block++) {
        if (inside(block, p) || inside(block, 1) || (erases9 && inside(block, kHibernation))) {
            continue;
        }
        for (uint32_t page = 0; page < kPagesPerBlock; page++) {
            const uint32_t n = block * kPagesPerBlock + page;
            if (std::min<uint32_t>(nand.ProgramCount(n), 255) != countsBefore[n]) {
                v.push_back("block " + std::to_string(block) + " outside partition " + std::to_string(p) + " changed");
                block = board::nand::kBlocks;
                break;
            }
        }
    }
    CheckTable(c, blob, v);
}

// The table in the first block of partition 1 (the layouts' devices have no bad block) holds
// this image's header words, the entries earlier images left, and the meta record behind it.
void HeaderWorker::CheckTable(const Case &c, const std::vector<uint8_t> &blob, std::vector<std::string> &v)
{
    const Layout &layout = LayoutOf(layout_);
    if (!table_) {
        // The first image on the erased device finds an outdated table and clears it whole.
        table_.emplace();
        for (int q = 0; q < kPartitions; q++) {
            (*table_)[q] = Entry{0, 0, 0, 0, 0, 0, q < kFwPartitions ? kEntryMagic : 0};
        }
    }
    Entry &entry = (*table_)[c.partition];
    for (uint32_t i = 0; i < 6; i++) {
        entry[i] = WordAt(blob, 4 * i);
    }
    entry[6] = kEntryMagic;
    if (c.partition == kSysSoftware || c.partition == kLinuxKernel) {
        (*table_)[kHibernation] = Entry{0, 0, 0, 0, 0, 0, kEntryMagic};
    }

    const uint32_t block = layout.start[1];
    std::vector<uint8_t> table;
    for (uint32_t page = 0; page < 3; page++) {
        const uint8_t *cells = board_->nand().Cells(block * kPagesPerBlock + page);
        table.insert(table.end(), cells, cells + kPageBytes);
    }
    for (int q = 0; q < kPartitions; q++) {
        for (uint32_t i = 0; i < 7; i++) {
            const uint32_t word = WordAt(table, kEntryBytes * q + 4 * i);
            if (word != (*table_)[q][i]) {
                v.push_back("table entry " + std::to_string(q) + " word " + std::to_string(i) + " is " + Hex(word) +
                            ", expected " + Hex((*table_)[q][i]));
                return;
            }
        }
    }
    if (WordAt(table, kParamMagicOffset) != kEntryMagic) {
        v.push_back("table parameter block without its magic");
    }
    const uint32_t meta = 2 * kPageBytes;
    if (WordAt(table, meta + kMetaMagicOffset) != kMetaMagic ||
        WordAt(table, meta + kMetaEntryBytes * c.partition) != layout.start[c.partition] ||
        WordAt(table, meta + kMetaEntryBytes * c.partition + 4) != layout.blocks[c.partition]) {
        v.push_back("meta record without the partition's range");
    }
}

}  // namespace mutation
