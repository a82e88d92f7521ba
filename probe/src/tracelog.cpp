/*
 * Turns execution log text into recorded instruction addresses and per-address counters. Feed cuts
 * the text into lines and Line sorts them by prefix; listing lines collect in listing_ until the
 * Trace line that follows files them in blocks_ under its host address. An execution of a known
 * block waits in pending_, where a stop cancels it and a rewind shortens it, until the next Trace
 * line or Settle commits it. CommitPending then updates the counters and has Record push the
 * instructions into the ring. Read and InstStats do not see what is still pending, so once the
 * target has stopped, Settle comes first.
 */
#include "tracelog.h"

#include <algorithm>
#include <cstring>

#include "framing.h"

namespace vantle {

namespace {

bool StartsWith(const char* s, size_t n, const char* prefix, size_t& used)
{
    const size_t k = std::strlen(prefix);
    if (n < k || std::memcmp(s, prefix, k) != 0)
        return false;
    used = k;
    return true;
}

// Reads 1 to maxDigits hex digits at s[i]; false when there are none or too many.
bool Hex(const char* s, size_t n, size_t& i, uint64_t& value, size_t maxDigits = 16)
{
    size_t start = i;
    value = 0;
    while (i < n && HexDigit(s[i]) >= 0) {
        // Checked before the shift: a 17th digit fails instead of pushing the top bits out of the
        // 64-bit value.
        if (i - start >= maxDigits)
            return false;
        value = value << 4 | static_cast<uint64_t>(HexDigit(s[i]));
        ++i;
    }
    return i > start;
}

bool Expect(const char* s, size_t n, size_t& i, const char* text)
{
    const size_t k = std::strlen(text);
    // Relies on i <= n; otherwise the unsigned n - i would wrap and memcmp would read past the
    // line.
    if (n - i < k || std::memcmp(s + i, text, k) != 0)
        return false;
    i += k;
    return true;
}

bool Addr32(uint64_t v, uint32_t& out)
{
    if (v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Conditional branch mnemonics of the disassembly: b<cond>[.w|.n], cbz, cbnz.
bool IsCondBranch(const std::string& mnemonic)
{
    std::string m = mnemonic;
    // The size check keeps size() - 2 from wrapping. "bne.n" becomes "bne", whose "ne" is in the
    // list below; "b.w" shrinks to "b" and "blx" leaves "lx", so neither counts as conditional.
    if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".w") == 0 || m.compare(m.size() - 2, 2, ".n") == 0))
        m.resize(m.size() - 2);
    if (m == "cbz" || m == "cbnz")
        return true;
    static const char* const conds[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                        "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    if (m.size() != 3 || m[0] != 'b')
        return false;
    for (const char* c : conds)
        if (m.compare(1, 2, c) == 0)
            return true;
    return false;
}

} // namespace

TraceLog::TraceLog(size_t capacity)
{
    // Push and Read find a slot with seq & (capacity_ - 1), which works only for a power of two. A
    // request for 1000 gives 1024; growth ends at 2^30.
    capacity_ = 1;
    while (capacity_ < capacity && capacity_ < (size_t(1) << 30))
        capacity_ <<= 1;
}

void TraceLog::Skip(Note kind, const std::string& text)
{
    ++skipped_;
    // A kind is marked as noted only when a handler is there to hear it, so skips before
    // SetNoteHandler do not use up the first note.
    if (!noted_[kind] && onNote_) {
        noted_[kind] = true;
        onNote_("Trace: " + text + " (skipped; further ones are skipped silently)");
    }
}

void TraceLog::Fail(const std::string& reason)
{
    // The first reason wins. From here on Feed consumes nothing more, while what was recorded
    // stays readable.
    if (!failReason_.empty())
        return;
    failReason_ = reason;
    pending_ = nullptr;
    if (onNote_)
        onNote_("Trace capture stopped: " + reason);
}

void TraceLog::Feed(const char* data, size_t n)
{
    while (n > 0 && !Failed()) {
        const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
        const size_t len = nl ? static_cast<size_t>(nl - data) : n;
        if (overlong_ || partial_.size() + len > kMaxLine) {
            // A line beyond the limit is dropped up to its end.
            if (!overlong_)
                Skip(NOTE_LONG_LINE, "log line longer than " + std::to_string(kMaxLine) + " characters");
            overlong_ = true;
            partial_.clear();
        } else if (nl && partial_.empty()) {
            // The line lies whole in the caller's buffer and is parsed there; only a line split
            // over several calls is copied to partial_.
            Line(data, len);
        } else {
            partial_.append(data, len);
            if (nl) {
                Line(partial_.data(), partial_.size());
                partial_.clear();
            }
        }
        // The rest of this line comes with a later call, so partial_ and overlong_ must outlive
        // this one.
        if (!nl)
            return;
        overlong_ = false;
        data += len + 1;
        n -= len + 1;
    }
}

void TraceLog::Line(const char* s, size_t n)
{
    if (n > 0 && s[n - 1] == '\r')
        --n;
    size_t i = 0;
    // Execution lines are recognised before the listing state is looked at, so one that turns up
    // inside a listing is still handled and does not end the listing.
    if (StartsWith(s, n, "Trace ", i)) {
        // Trace <cpu>: 0x<host> [<cs_base>/<pc>/<flags>/<cflags>] <symbol>
        uint64_t cpu = 0, host = 0, base = 0, pc = 0;
        uint32_t pc32 = 0;
        if (!Hex(s, n, i, cpu) || !Expect(s, n, i, ": 0x") || !Hex(s, n, i, host) || !Expect(s, n, i, " [") ||
            !Hex(s, n, i, base) || !Expect(s, n, i, "/") || !Hex(s, n, i, pc) || !Expect(s, n, i, "/") ||
            !Addr32(pc, pc32))
            return Skip(NOTE_LINE, "unreadable log line \"" + std::string(s, std::min<size_t>(n, 80)) + "\"");
        return OnTrace(host, pc32);
    }
    if (StartsWith(s, n, "Stopped execution of TB chain before 0x", i)) {
        uint64_t host = 0;
        if (!Hex(s, n, i, host))
            return Skip(NOTE_LINE, "unreadable log line \"" + std::string(s, std::min<size_t>(n, 80)) + "\"");
        return OnStopped(host);
    }
    if (StartsWith(s, n, "cpu_io_recompile: rewound execution of TB to ", i)) {
        uint64_t pc = 0;
        uint32_t pc32 = 0;
        if (!Hex(s, n, i, pc) || !Addr32(pc, pc32))
            return Skip(NOTE_LINE, "unreadable log line \"" + std::string(s, std::min<size_t>(n, 80)) + "\"");
        return OnRewound(pc32);
    }
    if (n >= 16 && std::all_of(s, s + n, [](char c) { return c == '-'; })) {
        // The separator before a block's listing.
        inListing_ = true;
        listingValid_ = true;
        listing_.clear();
        return;
    }
    if (inListing_) {
        if (n == 0) {
            inListing_ = false; // the listing is complete; its first execution follows
            return;
        }
        if (StartsWith(s, n, "IN:", i))
            return;
        return OnListingLine(s, n);
    }
    if (n == 0)
        return;
    Skip(NOTE_LINE, "unexpected log line \"" + std::string(s, std::min<size_t>(n, 80)) + "\"");
}

void TraceLog::OnListingLine(const char* s, size_t n)
{
    // One bad line spoils the whole listing until the next separator, so a block is stored
    // complete or not at all.
    if (!listingValid_)
        return;
    // 0x<addr>:  <hex> [<hex>]  <mnemonic> <operands>
    size_t i = 0;
    uint64_t addr = 0;
    uint32_t addr32 = 0;
    bool ok = Expect(s, n, i, "0x") && Hex(s, n, i, addr) && Addr32(addr, addr32) && Expect(s, n, i, ":  ");
    size_t digits = 0;
    // For "f7ff fffe  bl" the first group reads 4 digits, a single blank followed by a
    // four-character word leads to the second, and digits ends at 8, a size of 4. "bf00  nop"
    // stops after one group with a size of 2.
    for (int group = 0; ok && group < 2; ++group) {
        uint64_t unused = 0;
        const size_t start = i;
        if (!Hex(s, n, i, unused, 8) || (i - start != 4 && i - start != 8)) {
            ok = false;
            break;
        }
        digits += i - start;
        // One blank joins the halfwords of a 32-bit instruction; two or more end the encoding.
        if (i + 1 < n && s[i] == ' ' && s[i + 1] != ' ' && group == 0 && HexDigit(s[i + 1]) >= 0 &&
            (i + 5 >= n || s[i + 5] == ' ')) {
            ++i;
            continue;
        }
        break;
    }
    while (ok && i < n && s[i] == ' ')
        ++i;
    std::string mnemonic;
    while (ok && i < n && s[i] != ' ')
        mnemonic.push_back(s[i++]);
    const uint8_t size = static_cast<uint8_t>(digits / 2);
    // Instructions must join without a hole: after one at 0x100 of size 4 the next has to be at
    // 0x104. Even addresses are required because Push keeps a flag in bit 0.
    ok = ok && !mnemonic.empty() && (size == 2 || size == 4) && (addr32 & 1) == 0 && listing_.size() < kMaxBlockInsns &&
         (listing_.empty() || uint64_t(listing_.back().addr) + listing_.back().size == addr32);
    if (!ok) {
        listingValid_ = false;
        listing_.clear();
        return Skip(NOTE_LISTING, "unreadable block listing line \"" + std::string(s, std::min<size_t>(n, 80)) + "\"");
    }
    Insn insn{addr32, 0, size, IsCondBranch(mnemonic)};
    if (insn.condBranch) {
        // The target is the last operand: #0x<addr>.
        size_t hash = std::string(s, n).rfind("#0x");
        uint64_t target = 0;
        size_t j = hash == std::string::npos ? n : hash + 3;
        // Without a readable target the instruction is kept but treated as a plain one, so
        // CommitPending will not look for its fall-through.
        if (hash == std::string::npos || !Hex(s, n, j, target) || !Addr32(target, insn.target))
            insn.condBranch = false;
    }
    listing_.push_back(insn);
}

void TraceLog::OnTrace(uint64_t host, uint32_t pc)
{
    // Must come before blocks_ is touched: the pending block may be the very one whose
    // instructions are replaced below.
    CommitPending();
    if (!listing_.empty() && !inListing_) {
        // A new translation: its listing came just before its first execution.
        if (listing_.front().addr == pc) {
            auto it = blocks_.find(host);
            // A host address listed again replaces its block, so the old instructions are taken
            // off the total first: with 100 held, 8 replaced by 5 leave 97.
            const size_t replaced = it != blocks_.end() ? it->second.insns.size() : 0;
            if ((it == blocks_.end() && blocks_.size() >= kMaxBlocks) ||
                listedInsns_ - replaced + listing_.size() > kMaxListedInsns) {
                Fail("more than " + std::to_string(kMaxBlocks) + " translated blocks or " +
                     std::to_string(kMaxListedInsns) + " instructions in them");
                return;
            }
            listedInsns_ += listing_.size() - replaced;
            if (it != blocks_.end()) {
                // The runs gathered so far belong to the old instructions and must reach their
                // counters before the swap. Version 0 then makes Record search the new
                // instructions for events.
                FoldBlock(it->second);
                it->second.insns.swap(listing_);
                it->second.eventsVersion = 0;
            } else {
                blocks_[host].insns.swap(listing_);
            }
        } else {
            Skip(NOTE_MISMATCH, "a block listing at 0x" + ToHexNumber(listing_.front().addr) +
                                    " was followed by the execution of 0x" + ToHexNumber(pc));
        }
        listing_.clear();
    }
    auto it = blocks_.find(host);
    if (it == blocks_.end() || it->second.insns.empty() || it->second.insns.front().addr != pc) {
        Skip(NOTE_UNKNOWN_BLOCK, "execution of a block at 0x" + ToHexNumber(pc) + " that was not listed");
        return;
    }
    // The pointer stays valid while other blocks are added, since unordered_map does not move its
    // elements and no block is erased.
    pending_ = &it->second;
    pendingHost_ = host;
    pendingCount_ = pending_->insns.size();
}

void TraceLog::OnStopped(uint64_t host)
{
    if (!pending_ || pendingHost_ != host) {
        Skip(NOTE_STOPPED, "a stop of a block that was not entered");
        return;
    }
    pending_ = nullptr;
}

void TraceLog::OnRewound(uint32_t pc)
{
    if (!pending_)
        return Skip(NOTE_REWOUND, "a rewind outside a block");
    const auto& insns = pending_->insns;
    // The index of pc is the number of instructions that ran before it: in a block at 0x100,
    // 0x102, 0x104 a rewind to 0x104 leaves 2. A rewind to the first leaves 0, which CommitPending
    // drops.
    for (size_t k = 0; k < pendingCount_; ++k)
        if (insns[k].addr == pc) {
            pendingCount_ = k;
            return;
        }
    pending_ = nullptr;
    Skip(NOTE_REWOUND, "a rewind to 0x" + ToHexNumber(pc) + " outside its block");
}

void TraceLog::Settle() { CommitPending(); }

void TraceLog::SetEvents(const std::vector<Event>& events)
{
    // Events are applied at commit, so an execution still held back is judged by the new set
    // unless Settle was called before.
    events_.clear();
    bool starts = false;
    for (const Event& e : events) {
        // One address may carry both flags; Record then switches on, records that instruction and
        // switches off again.
        events_[e.addr & ~1u] |= e.stop ? EVENT_STOP : EVENT_START;
        starts = starts || !e.stop;
    }
    // Never 0, the version of a block not looked at yet.
    if (++eventsVersion_ == 0)
        eventsVersion_ = 1;
    if (!starts)
        recording_ = true;
    else if (!hasStarts_)
        recording_ = false;
    hasStarts_ = starts;
}

void TraceLog::Gap(const std::string& reason)
{
    pending_ = nullptr;
    // The next block seen may not be the one that followed the branch, so its outcome stays
    // uncounted.
    branchOpen_ = false;
    inListing_ = false;
    listing_.clear();
    partial_.clear();
    overlong_ = true; // the line the gap ends in is not whole
    Skip(NOTE_GAP, reason);
}

void TraceLog::CommitPending()
{
    Block* block = pending_;
    pending_ = nullptr;
    // OnTrace can set pending_ again after a failure inside it, hence the Failed() test. An
    // execution of no instructions leaves branchOpen_ alone, so the branch is decided by the next
    // block that really runs.
    if (!block || pendingCount_ == 0 || Failed())
        return;
    const auto& insns = block->insns;
    if (branchOpen_) {
        branchOpen_ = false;
        // A 2-byte branch at 0x104 has branchNext_ 0x106; a block starting there means it was not
        // taken.
        if (insns.front().addr == branchNext_) {
            Counter* c = CounterAt(branchAddr_);
            if (!c)
                return;
            ++c->notExecuted;
        }
    }
    Record(*block, pendingCount_);
    // A whole run costs one increment here and is spread over the instructions later by FoldBlock.
    // A partial run cannot be expressed that way and is counted per instruction.
    if (pendingCount_ == insns.size()) {
        ++block->runs;
        const Insn& last = insns.back();
        if (last.condBranch) {
            branchOpen_ = true;
            branchAddr_ = last.addr;
            branchNext_ = last.addr + last.size;
        }
    } else {
        for (size_t k = 0; k < pendingCount_; ++k)
            if (Counter* c = CounterAt(insns[k].addr))
                ++c->fetched;
    }
}

void TraceLog::Record(Block& block, size_t count)
{
    const auto& insns = block.insns;
    const uint64_t executed = executed_;
    executed_ += count;
    // The search through the block is done once per event set; later runs reuse hasEvent until
    // SetEvents changes the version.
    if (!events_.empty() && block.eventsVersion != eventsVersion_) {
        block.hasEvent =
            std::any_of(insns.begin(), insns.end(), [this](const Insn& insn) { return events_.count(insn.addr) != 0; });
        block.eventsVersion = eventsVersion_;
    }
    // With no event in the block the recording state cannot change, so the per-instruction lookup
    // is avoided.
    if (events_.empty() || !block.hasEvent) {
        if (recording_)
            for (size_t k = 0; k < count; ++k)
                Push(insns[k].addr, k == 0, executed + k);
        return;
    }
    // Start is tested before the push and stop after it, so both end points are recorded: start at
    // 0x102 and stop at 0x106 keep 0x102, 0x104 and 0x106.
    for (size_t k = 0; k < count; ++k) {
        const auto it = events_.find(insns[k].addr);
        const uint8_t flags = it == events_.end() ? 0 : it->second;
        if (!recording_ && (flags & EVENT_START))
            recording_ = true;
        if (!recording_)
            continue;
        Push(insns[k].addr, k == 0, executed + k);
        if (flags & EVENT_STOP)
            recording_ = false;
    }
}

void TraceLog::Push(uint32_t addr, bool blockStart, uint64_t executed)
{
    const uint64_t seq = total_;
    // The difference stays constant while every executed instruction is recorded. After 10
    // recorded and 5 unrecorded ones, item 10 has executed 15, so offset_ becomes 5 and {10, 15}
    // is kept.
    if (executed - seq != offset_) {
        // Instructions ran unrecorded since the last item: a new stretch, whose time is kept.
        offset_ = executed - seq;
        blockStart = true;
        const uint64_t oldest = seq - Held();
        // The front entry is needed only while an item before the second entry is still held.
        while (resumes_.size() >= 2 && resumes_[1].seq <= oldest)
            resumes_.pop_front();
        // Items older than the new front no longer have a time, so firstHeld_ hides them from
        // Held() and thus from Read.
        if (resumes_.size() >= kMaxResumes) {
            resumes_.pop_front();
            firstHeld_ = resumes_.front().seq;
        }
        resumes_.push_back({seq, executed});
    }
    const uint32_t item = addr | (blockStart ? 1u : 0u);
    if (ring_.size() < capacity_)
        ring_.push_back(item);
    else
        ring_[total_ & (capacity_ - 1)] = item;
    ++total_;
}

uint64_t TraceLog::CyclesOf(uint64_t seq) const
{
    // Finds the last stretch starting at or before seq: with {10, 15}, item 12 gives 15 + 2 = 17.
    auto it =
        std::upper_bound(resumes_.begin(), resumes_.end(), seq, [](uint64_t s, const Resume& r) { return s < r.seq; });
    if (it == resumes_.begin())
        return seq; // before the first stretch that did not follow: nothing was left out
    --it;
    return it->executed + (seq - it->seq);
}

TraceLog::Counter* TraceLog::CounterAt(uint32_t addr)
{
    auto it = counters_.find(addr);
    if (it != counters_.end())
        return &it->second;
    // At the limit, addresses already known go on being counted; only a new one fails the capture.
    if (counters_.size() >= kMaxCounters) {
        Fail("more than " + std::to_string(kMaxCounters) + " instruction addresses counted");
        return nullptr;
    }
    return &counters_[addr];
}

void TraceLog::FoldBlock(Block& b)
{
    if (b.runs == 0)
        return;
    for (const Insn& insn : b.insns)
        if (Counter* c = CounterAt(insn.addr))
            c->fetched += b.runs;
    // Cleared so that the next fold does not add the same runs twice.
    b.runs = 0;
}

uint32_t TraceLog::Read(uint64_t skip, uint32_t* out, uint32_t n, VANTLE_STRACE_TIMESTAMP_INFO* stamps,
                        uint32_t* stampCount) const
{
    uint32_t got = 0, nStamps = 0;
    const uint64_t held = Held();
    for (; got < n && skip + got < held; ++got) {
        const uint64_t seq = total_ - 1 - (skip + got);
        const uint32_t item = ring_[seq & (capacity_ - 1)];
        out[got] = item & ~1u;
        // Index 0 is stamped whether marked or not, so each batch has a time to start from. At
        // most one stamp per address is written, so room for n is enough.
        if (stamps && (got == 0 || (item & 1u)))
            stamps[nStamps++] = {CyclesOf(seq), got, 0};
    }
    if (stampCount)
        *stampCount = nStamps;
    return got;
}

uint32_t TraceLog::InstStats(uint64_t* items, uint32_t addr, uint32_t numItems)
{
    if (numItems < 2)
        return 0;
    // With numItems 10, n is 4: items 0 to 3 are fetch counts, 4 their sum, 5 to 8 not-executed
    // counts and 9 their sum.
    const uint32_t n = numItems / 2 - 1;
    // Whole runs exist only in Block::runs until folded, so the counters are not up to date before
    // this.
    for (auto& [host, block] : blocks_)
        FoldBlock(block);
    std::fill(items, items + 2 * uint64_t(n) + 2, 0);
    uint64_t fetched = 0, notExecuted = 0;
    auto add = [&](uint32_t a, const Counter& c) {
        const uint64_t slot = (uint64_t(a) - addr) / 2;
        items[slot] += c.fetched;
        items[n + 1 + slot] += c.notExecuted;
        fetched += c.fetched;
        notExecuted += c.notExecuted;
    };
    const uint64_t end = uint64_t(addr) + 2 * uint64_t(n);
    // Walks whichever is smaller, the requested slots or the existing counters. The parity test in
    // the second walk keeps it to the addresses the first would visit.
    if (n < counters_.size()) {
        for (uint64_t a = addr; a < end; a += 2)
            if (auto it = counters_.find(static_cast<uint32_t>(a)); it != counters_.end())
                add(it->first, it->second);
    } else {
        for (auto& [a, c] : counters_)
            if (a >= addr && a < end && ((a - addr) & 1) == 0)
                add(a, c);
    }
    items[n] = fetched;
    items[2 * uint64_t(n) + 1] = notExecuted;
    return 2 * n + 2;
}

} // namespace vantle
