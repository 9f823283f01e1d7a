#include "supervision/worker_output.h"

#include <algorithm>
#include <cstring>
#include <streambuf>

#include "common/names.h"

namespace host {

namespace {

void write_all(HANDLE to, const char* bytes, size_t size) {
    for (DWORD done = 0, wrote = 0; done < size; done += wrote)
        if (!WriteFile(to, bytes + done, DWORD(size - done), &wrote, nullptr) || !wrote)
            break;
}

} // namespace

// Sends each line as a record as it ends, and what is left at a flush, so
// what the worker said before it died has reached the supervisor.
class WorkerOutput::RecordBuffer : public std::streambuf {
  public:
    RecordBuffer(HANDLE pipe, LONG token, uint32_t stream) : pipe_(pipe) {
        header_.token = static_cast<uint32_t>(token);
        header_.stream = stream;
    }
    ~RecordBuffer() override { sync(); }
    long sent() const { return sent_; }

  protected:
    int overflow(int c) override {
        if (c != traits_type::eof())
            put(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        for (std::streamsize i = 0; i < size; ++i)
            put(text[i]);
        return size;
    }
    int sync() override {
        if (header_.length) {
            std::memcpy(record_, &header_, sizeof header_);
            write_all(pipe_, record_, sizeof header_ + header_.length);
            ++sent_;
        }
        header_.length = 0;
        return 0;
    }

  private:
    void put(char c) {
        record_[sizeof header_ + header_.length++] = c;
        if (c == '\n' || header_.length == sizeof record_ - sizeof header_)
            sync();
    }

    HANDLE pipe_;
    long sent_ = 0;
    WorkerRecordHeader header_{};
    char record_[sizeof(WorkerRecordHeader) + 4096];
};
static_assert(4096 <= worker_record_limit);

WorkerOutput::WorkerOutput(HANDLE pipe, LONG token)
    : out_buffer_(std::make_unique<RecordBuffer>(pipe, token, worker_stdout)),
      err_buffer_(std::make_unique<RecordBuffer>(pipe, token, worker_stderr)),
      out_(std::make_unique<std::ostream>(out_buffer_.get())),
      err_(std::make_unique<std::ostream>(err_buffer_.get())) {}

long WorkerOutput::records_sent() {
    out_->flush();
    err_->flush();
    return out_buffer_->sent() + err_buffer_->sent();
}

WorkerOutput::~WorkerOutput() {
    out_->flush();
    err_->flush();
}

void write_record(uint32_t stream, const std::string& text) {
    write_all(GetStdHandle(stream == worker_stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
              text.data(), text.size());
}

namespace {

// Takes the records apart as their bytes come; once the bytes are not a
// record of the run, what follows is shown as the module's.
class RecordReader {
  public:
    explicit RecordReader(WorkerRelay& relay) : relay_(relay) {}

    void take(const char* bytes, size_t size) {
        if (relay_.module_output || relay_.forged) {
            show_as_modules(bytes, size);
            return;
        }
        pending_.append(bytes, size);
        size_t at = 0;
        while (pending_.size() - at >= sizeof(WorkerRecordHeader)) {
            WorkerRecordHeader header;
            std::memcpy(&header, pending_.data() + at, sizeof header);
            if (header.token != static_cast<uint32_t>(relay_.token) ||
                (header.stream != worker_stdout && header.stream != worker_stderr) ||
                header.length > worker_record_limit) {
                InterlockedExchange(&relay_.forged, 1);
                show_as_modules(pending_.data() + at, pending_.size() - at);
                pending_.clear();
                return;
            }
            if (pending_.size() - at - sizeof header < header.length)
                break;
            std::string text(pending_.data() + at + sizeof header, header.length);
            if (relay_.hold)
                relay_.held.emplace_back(header.stream, std::move(text));
            else
                write_record(header.stream, text);
            InterlockedIncrement(&relay_.records);
            at += sizeof header + header.length;
        }
        pending_.erase(0, at);
    }

    // A record cut short is none: the worker was ended as it wrote, or what
    // wrote it was not the worker.
    void end() {
        if (!pending_.empty() && !relay_.module_output)
            InterlockedExchange(&relay_.forged, 1);
        if (!line_.empty())
            say_line();
    }

  private:
    void show_as_modules(const char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n')
                say_line();
            else if (bytes[i] != '\r' && line_.size() < 4096)
                line_ += bytes[i];
        }
    }
    void say_line() {
        std::string marked = "panelhost: the module wrote: " + excerpt(printable(line_)) + "\n";
        write_all(GetStdHandle(STD_ERROR_HANDLE), marked.data(), marked.size());
        line_.clear();
    }

    WorkerRelay& relay_;
    std::string pending_, line_;
};

} // namespace

DWORD WINAPI relay_worker_output(void* param) {
    auto& relay = *static_cast<WorkerRelay*>(param);
    RecordReader reader(relay);
    // Each read waits for the worker's next bytes, or the end of every
    // writer; once the worker has ended, what it left in the pipe is read,
    // and a read that would wait on a process that inherited the pipe is
    // ended by end_relays.
    for (;;) {
        DWORD waiting = 0;
        // The records relay stops early only once every record has come:
        // the pipe's end says the rest.
        bool all_came =
            relay.module_output || (relay.expected >= 0 && relay.records >= relay.expected);
        if (relay.stop ||
            (relay.worker_ended && all_came &&
             (!PeekNamedPipe(relay.pipe, nullptr, 0, nullptr, &waiting, nullptr) || !waiting)))
            break;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(relay.pipe, buffer, sizeof buffer, &got, nullptr) || !got)
            break;
        reader.take(buffer, got);
    }
    reader.end();
    return 0;
}

bool end_relays(std::array<WorkerRelay, 2>& relays, HANDLE (&threads)[2]) {
    for (WorkerRelay& relay : relays)
        InterlockedExchange(&relay.worker_ended, 1);
    DWORD ended_at = GetTickCount();
    while (WaitForMultipleObjects(2, threads, TRUE, 5) == WAIT_TIMEOUT) {
        DWORD since = GetTickCount() - ended_at;
        if (since > 10000)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (WaitForSingleObject(threads[i], 0) == WAIT_OBJECT_0)
                continue;
            WorkerRelay& relay = relays[i];
            DWORD waiting = 0;
            bool drained =
                !PeekNamedPipe(relay.pipe, nullptr, 0, nullptr, &waiting, nullptr) || !waiting;
            if (relay.module_output) {
                // A writer that goes on after the worker is not waited for.
                if (since > 1000)
                    InterlockedExchange(&relay.stop, 1);
                if (since > 3000)
                    return false;
                if (since > 100 && (relay.stop || drained))
                    CancelSynchronousIo(threads[i]);
            } else if (relay.expected >= 0 ? relay.records >= relay.expected && drained
                                           : since > 100 && drained) {
                // Every record came (or a worker that died said nothing of
                // how many): a read still waiting waits on another holder
                // of the pipe, never on the worker's words.
                CancelSynchronousIo(threads[i]);
            } else if (since > 9000) {
                InterlockedExchange(&relay.stop, 1);
                CancelSynchronousIo(threads[i]);
            }
        }
    }
    return true;
}

} // namespace host
