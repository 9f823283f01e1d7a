/*
 * Keeps the block of shared memory in which a worker process notes what it is doing, and reads it
 * back for the supervisor. The worker attaches the block once; without one, the functions that
 * write to it skip the writing, so the same code also runs outside a worker. Texts are written
 * between two steps of a sequence number, which lets the reader notice a copy taken in the middle
 * of a change. Counters and flags are written directly, with barriers where one has to be seen
 * before another. The supervisor's functions take the block as an argument instead of using this
 * process's own.
 */
#include "common/worker_channel.h"

#include "common/host_error.h"

#include <vector>

#include <cstdio>
#include <cstring>

namespace host {

namespace {

WorkerChannel* channel = nullptr;
LONG run_token = 0;
std::string step_context; // "panel.cfg:3 (viewtoggle!switch): "

// Longer text is cut and the closing zero always fits: a field of 64 bytes takes 63 of text.
// `capacity` must be at least 1, or the subtraction wraps round.
void copy_text(char* to, size_t capacity, const std::string& from) {
    size_t n = std::min(from.size(), capacity - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// From 6 the sequence goes to 7 while `change` runs and to 8 after it. `change` must not call
// rewrite itself, as the number would then be even in the middle of the writing. The channel must
// be attached.
template <class F> void rewrite(F&& change) {
    InterlockedIncrement(&channel->sequence);
    change();
    InterlockedIncrement(&channel->sequence);
}

// strnlen stops at the field's end, so a field without a closing zero is not read past its size.
std::string text_of(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

} // namespace

WorkerChannel* worker_channel() {
    return channel;
}

bool attach_worker_channel(HANDLE mapping, LONG token) {
    // A failed mapping gives null, which leaves this process as one without a channel. The view is
    // kept until the process ends.
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WorkerChannel));
    channel = static_cast<WorkerChannel*>(view);
    run_token = token;
    return channel != nullptr;
}

void set_worker_step(const std::string& step) {
    note_worker_progress();
    if (channel)
        rewrite([&] { copy_text(channel->step, sizeof channel->step, step_context + step); });
}

void note_worker_progress() {
    if (channel)
        InterlockedIncrement(&channel->progress);
}

void note_output_part(const std::string& part) {
    if (channel)
        rewrite([&] { copy_text(channel->output_part, sizeof channel->output_part, part); });
}

void note_backup_part(const std::string& part) {
    if (channel)
        rewrite([&] { copy_text(channel->backup_part, sizeof channel->backup_part, part); });
}

namespace {
int change_depth = 0; // of this process's UserFileChange, nested
}

UserFileChange::UserFileChange() {
    // Only the outermost change touches the shared count. Without a channel the depth is not
    // counted either, here or in the destructor, so the channel has to be attached before the
    // first of these objects is made.
    if (!channel || change_depth++ > 0)
        return;
    // Counted first, then the request looked at; the supervisor asks, then
    // looks at the count: one of the two sees the other (interlocked
    // operations are full barriers).
    InterlockedIncrement(&channel->changing);
    // Exchanging 0 for 0 changes nothing: it reads the flag with a full barrier, so the read
    // cannot move ahead of the increment above.
    if (InterlockedCompareExchange(&channel->stop_requested, 0, 0)) {
        // Taken back before the wait, or the supervisor would go on waiting for a change that
        // never begins.
        InterlockedDecrement(&channel->changing);
        for (;;)
            Sleep(INFINITE); // the supervisor ends the worker now
    }
}

UserFileChange::~UserFileChange() {
    if (channel && --change_depth == 0)
        InterlockedDecrement(&channel->changing);
}

bool request_worker_stop(WorkerChannel& c) {
    // The request has to be stored before the count is read, the mirror of UserFileChange's order.
    // A worker about to give way may still be counted for a moment, so true can also mean a change
    // that will not begin.
    InterlockedExchange(&c.stop_requested, 1);
    return InterlockedCompareExchange(&c.changing, 0, 0) > 0;
}

void note_user_file_changed(const std::string& words) {
    if (channel)
        rewrite([&] { copy_text(channel->changed, sizeof channel->changed, words); });
}

namespace {

// Gives the name back only if it ends in this process's mark, digits and ".part", else "". For
// process 1234, "a.bmp.panelhost-1234-7.part" has its mark at 5 and its digits from 21; the first
// character that is no digit is at 22, which is the length 27 less 5.
std::string part_of(const char* slot, size_t size, DWORD process_id) {
    std::string part = text_of(slot, size);
    std::string mark = ".panelhost-" + std::to_string(process_id) + "-";
    size_t at = part.rfind(mark);
    if (at == std::string::npos || part.size() < 5 || part.compare(part.size() - 5, 5, ".part") ||
        part.find_first_not_of("0123456789", at + mark.size()) != part.size() - 5)
        return "";
    return part;
}

} // namespace

std::vector<std::string> output_parts_of(const WorkerChannel& c, DWORD process_id) {
    std::vector<std::string> parts;
    for (std::string part : {part_of(c.output_part, sizeof c.output_part, process_id),
                             part_of(c.backup_part, sizeof c.backup_part, process_id)})
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

WorkerStepContext::WorkerStepContext(const std::string& context, int panel_line)
    : outer_(step_context), outer_line_(channel ? channel->panel_line : 0) {
    // Contexts add up: "b" opened inside "a" makes the steps begin with "a: b: ". Each object puts
    // back the text it found, so they must end in the reverse order of their making.
    step_context += context + ": ";
    if (!channel || !panel_line)
        return;
    // The block has room for one line's context, so the outer one is kept here until the
    // destructor puts it back.
    outer_line_context_ = text_of(channel->context, sizeof channel->context);
    rewrite([&] { copy_text(channel->context, sizeof channel->context, context + ": "); });
    channel->panel_line = panel_line;
}

WorkerStepContext::~WorkerStepContext() {
    step_context = outer_;
    if (!channel || channel->panel_line == outer_line_)
        return;
    rewrite([&] { copy_text(channel->context, sizeof channel->context, outer_line_context_); });
    channel->panel_line = outer_line_;
}

namespace {

struct ModuleOfLine {
    uintptr_t base;
    size_t size;
    int panel_line;
};
std::vector<ModuleOfLine> modules_of_lines;

} // namespace

void note_module_of_line(uintptr_t base, size_t size, int panel_line) {
    // A later module can be loaded at an address an earlier one has left; dropping the old entry
    // keeps one line for each base.
    std::erase_if(modules_of_lines, [&](const ModuleOfLine& m) { return m.base == base; });
    modules_of_lines.push_back({base, size, panel_line});
}

void blame_line_of_address(uintptr_t address) {
    // One unsigned comparison checks both ends, as an address below the base wraps to a huge
    // number. With base 0x10000000 and size 0x2000, 0x10001FFF matches while 0x10002000 and
    // 0x0FFFFFFF do not.
    for (const ModuleOfLine& m : modules_of_lines)
        if (channel && address - m.base < m.size)
            channel->panel_line = m.panel_line;
}

void count_worker_fault() {
    if (channel)
        InterlockedIncrement(&channel->faults_reported);
}

void module_call_began(const char* routine) {
    if (!channel)
        return;
    note_worker_progress();
    // A nested call keeps the outermost one's name and start. The count is raised last, so the
    // start time is in place before the call shows as running.
    if (channel->calls_running == 0) {
        rewrite([&] { copy_text(channel->routine, sizeof channel->routine, routine); });
        channel->call_started = GetTickCount();
    }
    InterlockedIncrement(&channel->calls_running);
}

void module_call_ended() {
    note_worker_progress();
    if (channel)
        InterlockedDecrement(&channel->calls_running);
}

void platform_call_began() {
    // Outside a module call there is no clock to correct, so the wait is not marked.
    if (!channel || channel->calls_running == 0)
        return;
    channel->platform_call_started = GetTickCount();
    MemoryBarrier();
    channel->platform_call_running = 1;
}

// A call begun at tick 1000 that waits in the platform from 1200 to 5200 comes out as begun at
// 5000, so at 5300 it is 300 ms old. The unsigned difference stays right when GetTickCount wraps.
void platform_call_ended() {
    if (!channel || !channel->platform_call_running)
        return;
    // The module's clock moves on by the time the platform took; the start
    // is moved before the mark is cleared, so the supervisor never sees the
    // platform's time as the module's.
    channel->call_started =
        channel->call_started + (GetTickCount() - channel->platform_call_started);
    MemoryBarrier();
    channel->platform_call_running = 0;
}

void worker_finished(int exit_code, long records_sent) {
    if (!channel)
        return;
    channel->exit_code = exit_code;
    channel->records_sent = records_sent;
    // The token goes in last: the exit code and the record count must be in the block before it
    // marks the run as finished.
    MemoryBarrier();
    channel->finished = run_token;
}

void end_worker(const std::string& why) {
    if (channel) {
        rewrite([&] { copy_text(channel->last_words, sizeof channel->last_words, why); });
        InterlockedExchange(&channel->ended_itself, 1);
    } else {
        std::fprintf(stderr, "panelhost: %s\n", why.c_str());
        std::fflush(stderr);
    }
    // TerminateProcess runs no destructors, exit handlers or DLL detach routines, so no module
    // code gets a turn on the way out. It flushes no stream either, hence the fflush above.
    TerminateProcess(GetCurrentProcess(), DWORD(ExitCode::worker_ended_itself));
    ExitProcess(DWORD(ExitCode::worker_ended_itself)); // not reached
}

WorkerReport read_worker_channel(const WorkerChannel& c, LONG token) {
    WorkerReport r;
    // The bound is for a worker that died in the middle of a rewrite and left the number odd for
    // good: the supervisor then goes on with the texts it has, which may be empty.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        LONG before = c.sequence;
        if (before & 1) {
            Sleep(0);
            continue;
        }
        r.routine = text_of(c.routine, sizeof c.routine);
        r.step = text_of(c.step, sizeof c.step);
        r.last_words = text_of(c.last_words, sizeof c.last_words);
        r.context = text_of(c.context, sizeof c.context);
        r.changed = text_of(c.changed, sizeof c.changed);
        MemoryBarrier();
        if (c.sequence == before)
            break;
    }
    r.call_running = c.calls_running > 0;
    r.progress = c.progress;
    r.records_sent = c.records_sent;
    r.panel_line = c.panel_line;
    // The flag is read before the two start times, the reverse of the order they are written in: a
    // reader that sees the flag cleared also sees the call's start already moved on.
    r.platform_call_running = c.platform_call_running != 0;
    MemoryBarrier();
    r.platform_call_started = c.platform_call_started;
    r.call_started = c.call_started;
    r.ended_itself = c.ended_itself != 0;
    r.faults_reported = c.faults_reported;
    // A token of 0 never counts as finished, so a `finished` field still at 0 cannot pass for a
    // report.
    r.finished = token != 0 && c.finished == token;
    r.exit_code = c.exit_code;
    r.changing = c.changing > 0;
    return r;
}

// "while the module's gauge_update ran (gauge "x": running frames)".
std::string worker_doing(const WorkerReport& r) {
    std::string step = r.step.empty() ? "" : " (" + r.step + ")";
    return r.call_running ? "while the module's " + r.routine + " ran" + step
                          : "while it was " + (r.step.empty() ? "starting" : r.step);
}

} // namespace host
