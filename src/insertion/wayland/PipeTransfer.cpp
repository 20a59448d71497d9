/*
 * Moves whole byte strings through pipes under a time limit and, when reading, a memory budget.
 * The reading side polls its descriptors from the calling thread, collects what arrives in pieces
 * and joins them once the polling loop is over; reading a single pipe is the same path with one
 * entry. The writing side hands its descriptor to a detached thread, so its caller goes on at
 * once. Both sides take over the descriptors they are given and close them.
 */
#include "insertion/wayland/PipeTransfer.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tarnwick {

namespace {
// Clamped at zero because poll takes a negative timeout as no limit at all. Less than a
// millisecond left also rounds down to 0, which makes poll only check and return.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

std::vector<std::optional<std::string>> readEach(const std::vector<int>& fds, std::chrono::steady_clock::time_point deadline,
                                                 size_t maxTotal) {
    enum class State { reading, done, leftOut };
    struct Transfer {
        int fd;
        State state = State::reading;
        // In pieces of a fixed size, so that growing never copies what came before.
        std::vector<std::string> pieces;
        size_t size = 0;
    };
    constexpr size_t pieceSize = 1u << 20;
    std::vector<Transfer> transfers;
    transfers.reserve(fds.size());
    for (int fd : fds) transfers.push_back({fd});
    size_t total = 0, moved = 0;
    // Only a transfer still reading has an open descriptor; a finished one closed its own at end
    // of file, and that number may since belong to something else.
    auto leaveOut = [&](Transfer& t) {
        if (t.state == State::reading) close(t.fd);
        t.state = State::leftOut;
        total -= t.size;
        t.size = 0;
        std::vector<std::string>().swap(t.pieces);
    };
    std::vector<char> buffer(65536);
    std::vector<pollfd> polled;
    std::vector<size_t> index;
    for (;;) {
        polled.clear();
        index.clear();
        for (size_t i = 0; i < transfers.size(); ++i)
            if (transfers[i].state == State::reading) {
                polled.push_back({transfers[i].fd, POLLIN, 0});
                index.push_back(i);
            }
        if (polled.empty()) break;
        // An owner that keeps writing must not keep us past the deadline either.
        if (std::chrono::steady_clock::now() >= deadline) break;
        int ready = poll(polled.data(), polled.size(), remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the time is up for every one still being written
        for (size_t k = 0; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            auto& t = transfers[index[k]];
            // An earlier entry of this same pass may have pushed this one out, closing its
            // descriptor after poll reported it.
            if (t.state != State::reading) continue;
            ssize_t n = ::read(t.fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                leaveOut(t);
                continue;
            }
            if (n == 0) {
                close(t.fd);
                t.state = State::done;
                continue;
            }
            size_t got = static_cast<size_t>(n);
            moved += got;
            // Over the budget: the biggest goes, be it this one (with what just came) or another.
            while (t.state == State::reading && total + got > maxTotal) {
                // With maxTotal 100, a finished A of 60 and B at 30 receiving 20 make 110: B
                // counts as 50, so A goes, total drops to 30 and the 20 fit. On a tie the one
                // being read goes, which ends the loop.
                Transfer* biggest = &t;
                size_t biggestSize = t.size + got;
                for (auto& other : transfers)
                    if (&other != &t && other.state != State::leftOut && other.size > biggestSize) {
                        biggest = &other;
                        biggestSize = other.size;
                    }
                leaveOut(*biggest);
            }
            if (t.state != State::reading) continue;
            size_t at = 0;
            while (at < got) {
                // The capacity is reserved in full, so appends never reallocate; a read that
                // crosses the 1 MiB edge is split between two pieces.
                if (t.pieces.empty() || t.pieces.back().size() == pieceSize) t.pieces.emplace_back().reserve(pieceSize);
                size_t take = std::min(got - at, pieceSize - t.pieces.back().size());
                t.pieces.back().append(buffer.data() + at, take);
                at += take;
            }
            t.size += got;
            total += got;
        }
    }
    std::vector<std::optional<std::string>> out(transfers.size());
    for (size_t i = 0; i < transfers.size(); ++i) {
        auto& t = transfers[i];
        if (t.state == State::reading) leaveOut(t);
        // A writer that closed without sending anything is done too, and yields an empty string,
        // not an empty optional.
        if (t.state != State::done) continue;
        std::string whole;
        whole.reserve(t.size);
        for (auto& piece : t.pieces) {
            whole += piece;
            std::string().swap(piece);
        }
        out[i] = std::move(whole);
    }
    // Bytes that were left out count in `moved` as well, since they too were allocated and freed
    // here.
    if (moved >= pieceSize) releaseFreedMemory();
    return out;
}

std::optional<std::string> readAll(int fd, std::chrono::milliseconds limit, size_t maxBytes) {
    return std::move(readEach({fd}, std::chrono::steady_clock::now() + limit, maxBytes)[0]);
}

void releaseFreedMemory() { malloc_trim(0); }

void serveBytes(int fd, std::shared_ptr<const std::string> bytes, std::chrono::milliseconds limit) {
    std::thread([fd, bytes = std::move(bytes), limit] {
        // A reader that closed its end early must not end the program: the signal stays
        // blocked on this thread and is taken off before it ends.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // With a blocking descriptor, write would sleep on a full pipe beyond the limit; this way
        // it fails with EAGAIN and poll does the waiting, bounded by the deadline.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto deadline = std::chrono::steady_clock::now() + limit;
        size_t sent = 0;
        while (sent < bytes->size()) {
            ssize_t n = ::write(fd, bytes->data() + sent, bytes->size() - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) break;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
        }
        close(fd);
        timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
        }
    }).detach();
}

}  // namespace tarnwick
