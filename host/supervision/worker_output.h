// What a worker says to its user travels to the supervisor as records on a
// pipe of their own, each stamped with the run's token; the supervisor
// writes what the records hold, and nothing else, to its stdout and stderr.
// Bytes on that pipe that are not a record of the run are not panelhost's:
// the run that carried them is not trusted.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace host {

// One record on the pipe: this header, then `length` bytes of text.
struct WorkerRecordHeader {
    uint32_t token;  // the run's token
    uint32_t stream; // worker_stdout or worker_stderr
    uint32_t length; // of the text that follows, at most worker_record_limit
};
static_assert(sizeof(WorkerRecordHeader) == 12);

inline constexpr uint32_t worker_stdout = 1, worker_stderr = 2;
inline constexpr uint32_t worker_record_limit = 1 << 16;

// The worker's side: an output stream and an error stream whose text goes
// out as records on `pipe`.
class WorkerOutput {
  public:
    WorkerOutput(HANDLE pipe, LONG token);
    ~WorkerOutput();
    std::ostream& out() { return *out_; }
    std::ostream& err() { return *err_; }
    // The records written so far, both streams, flushed first.
    long records_sent();

  private:
    class RecordBuffer;
    std::unique_ptr<RecordBuffer> out_buffer_, err_buffer_;
    std::unique_ptr<std::ostream> out_, err_;
};

// The supervisor's side, on a thread of its own: reads `pipe` as its bytes
// come until the worker has ended and the pipe is drained (never waiting on
// whoever else may hold it), writing what each record holds to our stdout
// or stderr. With `module_output`, the pipe carries no records but what
// the module wrote to its console, shown line by line, marked as the
// module's, its control characters escaped.
struct WorkerRelay {
    HANDLE pipe = nullptr;
    LONG token = 0;
    bool module_output = false;
    // Records kept, not written, until the run is judged: a run that is
    // started again shows only the last worker's words.
    bool hold = false;
    std::vector<std::pair<uint32_t, std::string>> held; // stream, text
    volatile LONG forged = 0;       // set when the pipe held what no record of the run is
    volatile LONG records = 0;      // records taken
    volatile LONG worker_ended = 0; // set by end_relays
    volatile LONG stop = 0;         // read no more, drained or not
    // The records the worker said it sent, once it has finished; -1 when
    // it did not say (it died).
    volatile LONG expected = -1;
};
DWORD WINAPI relay_worker_output(void* relay);
// Once the worker has ended: waits for both relays to read what it left.
// The records relay reads to the pipe's end, or until every record the
// worker said it sent has come; its read is never cut off while one is on
// its way, since a read cut off as its bytes arrive loses them. The
// module's relay is given a moment, then its read is ended (another
// process may hold its pipe). False when a relay is still running at the
// end of its bound (ten seconds for the records, three for the module's).
bool end_relays(std::array<WorkerRelay, 2>& relays, HANDLE (&threads)[2]);

// Writes a record's text to our stdout or stderr.
void write_record(uint32_t stream, const std::string& text);

} // namespace host
