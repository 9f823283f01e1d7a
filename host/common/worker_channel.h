// What a worker process tells the panelhost that supervises it, in a block
// of memory both of them map: the module call in progress and since when,
// the step the worker is in, and, when the worker ends itself, why.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct WorkerChannel {
    // Odd while the worker rewrites the texts below; the supervisor reads
    // them again until it sees the same even number before and after.
    volatile LONG sequence;
    volatile LONG calls_running;   // module calls in progress, nested ones counted
    volatile DWORD call_started;   // GetTickCount() when the outermost one began
    volatile LONG ended_itself;    // 1 once last_words holds the reason
    volatile LONG faults_reported; // FAULT lines `check` has found so far
    volatile LONG finished;        // the run's token once the command ran to its end ...
    volatile LONG exit_code;       // ... with this code
    volatile LONG progress;        // counts calls begun and ended, steps, and live frames
    volatile LONG records_sent;    // records of what it said, set as it finishes
    volatile LONG panel_line;      // the panel.cfg line being driven, 0 for none
    char routine[64];              // the outermost call in progress: "gauge_update"
    char step[384];                // what the worker is doing: "gauge \"climbtape\": frames"
    char context[256];          // the line's part of the step: "panel.cfg:3 (viewtoggle!switch): "
    char last_words[512];       // why the worker ended itself
    char output_part[MAX_PATH]; // the new file an output is being written into, or ""
    char backup_part[MAX_PATH]; // a backup begun ahead of its save, or ""
    // Set while a module call waits in a platform library (DirectSound
    // opening its device): that time is the platform's, not the module's.
    volatile LONG platform_call_running;  // 1 while it waits there ...
    volatile DWORD platform_call_started; // ... since this GetTickCount()
    // Above 0 while the worker changes a user's file (a save, an install's
    // plan): an interrupt lets that finish, or put itself back, first.
    volatile LONG changing;
    // Set by the supervisor as it ends the worker for an interrupt: no
    // change of a user's file begins after it.
    volatile LONG stop_requested;
    char changed[768]; // what it changed last: "saved panel.cfg (the file as it was is ...)"
};

// The channel of this process when it is a worker, or null.
WorkerChannel* worker_channel();
// Maps the block the supervisor handed over; false when it cannot. `token`
// is the run's own value, which marks the worker's end-of-run report: the
// supervisor makes it afresh for each worker and hands it over with the
// channel's handle, neither on the command line nor inherited.
bool attach_worker_channel(HANDLE mapping, LONG token);

// What the worker is doing, for the supervisor's report should it die.
void set_worker_step(const std::string& step);
// What the steps set while it lives are part of, said before each of them:
// "panel.cfg:3 (viewtoggle!switch)", and the panel.cfg line they are for,
// which a worker that dies meanwhile is blamed on.
class WorkerStepContext {
  public:
    explicit WorkerStepContext(const std::string& context, int panel_line = 0);
    ~WorkerStepContext();
    WorkerStepContext(const WorkerStepContext&) = delete;
    WorkerStepContext& operator=(const WorkerStepContext&) = delete;

  private:
    std::string outer_, outer_line_context_;
    LONG outer_line_;
};

// The module loaded at `base` runs the gauge of `panel_line`: a fault at an
// address in it, on any thread, is that line's.
void note_module_of_line(uintptr_t base, size_t size, int panel_line);
void blame_line_of_address(uintptr_t address);
void count_worker_fault();

// The new file beside an output that is being written into ("" once it is
// in its place or gone): the supervisor removes it should the worker end
// before then.
void note_output_part(const std::string& part);
// The same for a backup begun ahead of its save (begin_backup).
void note_backup_part(const std::string& part);
// Those files of a worker that ended, as the worker's `process_id` names
// such files: the supervisor never takes another name from the channel,
// which a module could write.
std::vector<std::string> output_parts_of(const WorkerChannel& channel, DWORD process_id);

// Around a change of a user's files that must not be cut off half way by
// an interrupt (a save, an install's plan, an output's rename); nested
// ones count as one. Once the supervisor has asked the worker to stop, an
// outermost one waits to be ended instead of beginning.
class UserFileChange {
  public:
    UserFileChange();
    ~UserFileChange();
    UserFileChange(const UserFileChange&) = delete;
    UserFileChange& operator=(const UserFileChange&) = delete;
};
// What the worker has changed, in words, once it is done: the supervisor
// says it after an interrupt, instead of "nothing changed".
void note_user_file_changed(const std::string& words);

// Evidence for the supervisor that the worker gets on: each module call
// begun and ended and each step count as such too.
void note_worker_progress();

// Marks the outermost module call in progress, which the supervisor times.
void module_call_began(const char* routine);
void module_call_ended();
// Around a platform call a module makes that can take long on a cold or
// busy machine, the first DirectSoundCreate among them: its time is not
// counted against the module's call limit, though it has a bound of its own.
void platform_call_began();
void platform_call_ended();

// The command ran to its end, having sent `records_sent` records of what it
// said: a worker that ends without this died.
void worker_finished(int exit_code, long records_sent);

// Writes the reason where the supervisor (or, outside a worker, stderr)
// finds it and ends the process at once: for what cannot be recovered.
[[noreturn]] void end_worker(const std::string& why);

// A consistent copy of the texts, read from the supervisor's side.
struct WorkerReport {
    std::string routine, step, last_words, context;
    bool call_running = false, ended_itself = false, finished = false;
    long progress = 0, records_sent = 0, panel_line = 0;
    int exit_code = 0;
    bool platform_call_running = false;
    DWORD call_started = 0, platform_call_started = 0;
    long faults_reported = 0;
    bool changing = false;
    std::string changed;
};
// The supervisor's side of an interrupt: no change of a user's file
// begins after this; whether one is under way, to let it finish first.
bool request_worker_stop(WorkerChannel& channel);

// `token`: the run's value; an end-of-run report without it is none.
WorkerReport read_worker_channel(const WorkerChannel& channel, LONG token);
// "while the module's gauge_update ran (gauge "x": running frames)".
std::string worker_doing(const WorkerReport& report);

} // namespace host
