// A client that costs the machine little: plain non-blocking sockets and one epoll loop, no
// event-loop framework, so that a benchmark on two cores measures the server, not its client.
//
//   bench_leanclient exchange PORT AGENTS SECONDS [FIRST]
//       AGENTS agents (identities FIRST.., 1 by default) connect, say hello, read until the server
//       closes, and start over; prints "exchanges N ms M failures F"
//   bench_leanclient tls-exchange PORT AGENTS SECONDS CREDENTIALS
//       the same over TLS, as agents on the trusted link: each connection makes a full
//       handshake (no session resumption, as the agent), presents the credential of line N of
//       the CREDENTIALS file for identity N, says hello and reads until the server closes
//   bench_leanclient pages PORT PAGES
//       opens PAGES WebSocket pages, prints "ready" once all are upgraded, then reads and
//       discards everything until standard input closes
//   bench_leanclient relay PORT PAGES ROUNDS
//       opens PAGES pages; each round the first page sends a text and the time until every
//       page has it is taken; prints "relay median_ms M max_ms X"
#include "command.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// The limit for upgrading all pages and for each relay round: 30000 ms, after which upgrade gives
// up and runRelay reports the round and exits 1.
constexpr int kBusyTimeoutMs = 30000;
// Caps pages opened but not yet upgraded in Pages::upgrade; with 1000 pages at most 32 handshakes
// are outstanding, and each upgrade lets one more page open.
constexpr size_t kHandshakesInFlight = 32;

using Clock = std::chrono::steady_clock;

// Uses the monotonic clock, so wall-clock changes cannot stretch a run or a relay time.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Raises the soft open-file limit to the hard one, since every agent or page holds a socket; a
// failed call is ignored and the run keeps the current limit.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A non-blocking connection to 127.0.0.1:port.
int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Disables Nagle's algorithm so the small hello and frames go out at once instead of waiting
    // for more data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS; completion shows later as EPOLLOUT, and
    // a refusal as EPOLLERR.
    if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- agent exchanges ----

struct Agent {
    // -1 marks a slot with no connection: its stale events are skipped and the retry pass after
    // each wait starts it again.
    int fd = -1;
    // The encoded hello, built once before the run and written whole on every new connection.
    std::string hello;
    // Whether the hello went out on the current connection; only then does a close by the server
    // count as an exchange.
    bool sent = false;
};

// Each agent cycles through connect, write hello, read until the server closes, and reconnect. A
// close after the hello counts as an exchange. Failed connects, socket errors, short writes and
// closes before the hello count as failures. The slot index travels in the epoll event's data.u32.
int runExchanges(int port, int agents, int seconds, int first)
{
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Agent> pool(static_cast<size_t>(agents));
    for (int i = 0; i < agents; ++i) {
        Command hello;
        // Identity first+i, so FIRST 5 with three agents gives identities 5, 6 and 7 and payloads
        // BENCH-5 to BENCH-7.
        initCommand(hello, first + i, CommandType::Hello, 0);
        hello.value = 6722;
        hello.payload = QStringLiteral("BENCH-%1").arg(first + i);
        // The character count equals the byte count because payloadBytes sends one byte per
        // character.
        hello.payloadLength = hello.payload.size();
        const QByteArray bytes = encodeHeader(hello) + payloadBytes(hello);
        pool[size_t(i)].hello.assign(bytes.constData(), size_t(bytes.size()));
    }
    long long exchanges = 0, failures = 0;
    // Opens a fresh connection for slot i and watches it for both directions; a failed connect
    // counts as a failure and leaves fd at -1 for the retry pass.
    auto start = [&](int i) {
        Agent &agent = pool[size_t(i)];
        agent.fd = connectTo(port);
        agent.sent = false;
        if (agent.fd < 0) {
            ++failures;
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u32 = uint32_t(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, agent.fd, &event);
    };
    // Closing the descriptor also drops its epoll registration, so a restarted slot can be added
    // again under the same index.
    auto finish = [&](int i, bool ok) {
        Agent &agent = pool[size_t(i)];
        close(agent.fd);
        agent.fd = -1;
        ok ? ++exchanges : ++failures;
    };
    // The clock starts before the first connects, so their cost is part of the reported
    // milliseconds.
    const auto begin = Clock::now();
    const double runMs = seconds * 1000.0;
    for (int i = 0; i < agents; ++i)
        start(i);
    // One entry per agent suffices, as each registered socket yields at most one event per wait.
    std::vector<epoll_event> events(static_cast<size_t>(agents));
    char buffer[4096];
    while (msSince(begin) < runMs) {
        // The 50 ms timeout keeps the loop checking the deadline and retrying failed connects even
        // when no socket is ready.
        const int n = epoll_wait(epoll, events.data(), agents, 50);
        for (int k = 0; k < n; ++k) {
            const int i = int(events[size_t(k)].data.u32);
            Agent &agent = pool[size_t(i)];
            if (agent.fd < 0)
                continue;
            if (events[size_t(k)].events & (EPOLLERR)) {
                finish(i, false);
                start(i);
                continue;
            }
            // The first writable event means the connect completed; the hello must go in a single
            // write, and a partial write counts as a failure instead of being resumed.
            if (!agent.sent && (events[size_t(k)].events & EPOLLOUT)) {
                const ssize_t written = write(agent.fd, agent.hello.data(), agent.hello.size());
                if (written != ssize_t(agent.hello.size())) {
                    finish(i, false);
                    start(i);
                    continue;
                }
                agent.sent = true;
                // After the hello only input matters; dropping EPOLLOUT stops the always-writable
                // socket from waking the loop again.
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u32 = uint32_t(i);
                epoll_ctl(epoll, EPOLL_CTL_MOD, agent.fd, &event);
            }
            // EPOLLHUP is included so a close is noticed even if it arrives without EPOLLIN; the
            // read loop discards everything pending.
            if (events[size_t(k)].events & (EPOLLIN | EPOLLHUP)) {
                ssize_t got;
                while ((got = read(agent.fd, buffer, sizeof buffer)) > 0) {
                }
                // got 0 is the server's close, an exchange if the hello was sent; EAGAIN means
                // more may come and the agent keeps waiting; any other error is a failure.
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    finish(i, got == 0 && agent.sent);
                    start(i);
                }
            }
        }
        // Agents whose connect failed try again.
        for (int i = 0; i < agents; ++i)
            if (pool[size_t(i)].fd < 0)
                start(i);
    }
    // Taken after the loop, so the elapsed time can exceed SECONDS by up to one wait and its
    // processing.
    const double elapsed = msSince(begin);
    std::printf("exchanges %lld ms %.0f failures %lld\n", exchanges, elapsed, failures);
    return 0;
}

// ---- agent exchanges on the trusted link ----

struct TlsAgent {
    int fd = -1;
    // Created in start and freed in finish, one per connection.
    SSL *ssl = nullptr;
    // The credential command followed by the hello, written through TLS in order.
    std::string out;
    // Bytes of out that SSL_write has accepted so far, so a write resumed after WANT_WRITE
    // continues where it stopped.
    size_t written = 0;
    bool handshaken = false;
};

// Agent i uses credential line i and identity i+1. Each connection handshakes, writes the
// credential and hello, and reads until the server ends the session; step reports done, waiting or
// failed, and the loop then counts and restarts the agent.
int runTlsExchanges(int port, int agents, int seconds, const char *credentialFile)
{
    std::vector<std::string> secrets;
    std::ifstream file(credentialFile);
    for (std::string line; std::getline(file, line);)
        secrets.push_back(line);
    // Needs one line per agent; extra lines are ignored, and too few ends the run with status 1
    // before any connection.
    if (secrets.size() < size_t(agents)) {
        std::fprintf(stderr, "%s holds %zu credentials for %d agents\n", credentialFile,
                     secrets.size(), agents);
        return 1;
    }
    // One context is shared by every connection; a new SSL object per connection carries its own
    // state.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    // The agent checks a pin, which costs nothing beside the handshake; no resumption, as the
    // agent opens each exchange afresh; a server that closes without close_notify is done.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The handshake refuses anything older than TLS 1.2.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<TlsAgent> pool(static_cast<size_t>(agents));
    for (int i = 0; i < agents; ++i) {
        Command credential;
        initCommand(credential, i + 1, CommandType::Credential, 0);
        // Machine selects the agent's own enrolled credential as the payload's secret kind.
        credential.flag = CredentialKind::Machine;
        credential.payload = QString::fromStdString(secrets[size_t(i)]);
        credential.payloadLength = credential.payload.size();
        Command hello;
        initCommand(hello, i + 1, CommandType::Hello, 0);
        hello.value = 6722;
        hello.payload = QStringLiteral("BENCH-%1").arg(i + 1);
        hello.payloadLength = hello.payload.size();
        const QByteArray bytes = encodeHeader(credential) + payloadBytes(credential) +
                                 encodeHeader(hello) + payloadBytes(hello);
        pool[size_t(i)].out.assign(bytes.constData(), size_t(bytes.size()));
    }
    long long exchanges = 0, failures = 0;
    // Replaces the socket's interest set with exactly what the TLS layer waits for, so waiting to
    // read stops writable wakeups.
    auto watch = [&](int i, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = uint32_t(i);
        epoll_ctl(epoll, EPOLL_CTL_MOD, pool[size_t(i)].fd, &event);
    };
    auto start = [&](int i) {
        TlsAgent &agent = pool[size_t(i)];
        agent.fd = connectTo(port);
        agent.written = 0;
        agent.handshaken = false;
        if (agent.fd < 0) {
            ++failures;
            return;
        }
        agent.ssl = SSL_new(context);
        SSL_set_fd(agent.ssl, agent.fd);
        // Client mode: the first SSL_do_handshake sends the ClientHello once the socket is
        // writable, which is why start watches EPOLLOUT.
        SSL_set_connect_state(agent.ssl);
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u32 = uint32_t(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, agent.fd, &event);
    };
    auto finish = [&](int i, bool ok) {
        TlsAgent &agent = pool[size_t(i)];
        SSL_free(agent.ssl);
        agent.ssl = nullptr;
        close(agent.fd);
        agent.fd = -1;
        ok ? ++exchanges : ++failures;
        // Empties this thread's OpenSSL error queue, since SSL_get_error consults it and a stale
        // entry would misreport the next connection's results.
        ERR_clear_error();
    };
    // Waits as the TLS layer asks; false when the connection failed.
    auto await = [&](int i, int result) {
        // Only WANT_READ and WANT_WRITE mean waiting; anything else, including a close during the
        // handshake or write phase, makes the agent fail.
        switch (SSL_get_error(pool[size_t(i)].ssl, result)) {
        case SSL_ERROR_WANT_READ:
            watch(i, EPOLLIN);
            return true;
        case SSL_ERROR_WANT_WRITE:
            watch(i, EPOLLOUT);
            return true;
        default:
            return false;
        }
    };
    // Moves one agent as far as it can go without waiting.
    auto step = [&](int i) {
        // Returns 1 when the server ended the session after the request, 0 when waiting on the
        // socket, and -1 on failure; each call resumes from the phase recorded in the agent.
        TlsAgent &agent = pool[size_t(i)];
        if (!agent.handshaken) {
            const int result = SSL_do_handshake(agent.ssl);
            if (result != 1)
                return await(i, result) ? 0 : -1;
            agent.handshaken = true;
        }
        // A retry after WANT_WRITE passes the same remaining bytes, as a repeated SSL_write
        // requires.
        while (agent.written < agent.out.size()) {
            const int result = SSL_write(agent.ssl, agent.out.data() + agent.written,
                                         int(agent.out.size() - agent.written));
            if (result <= 0)
                return await(i, result) ? 0 : -1;
            agent.written += size_t(result);
        }
        char buffer[4096];
        for (;;) {
            // Replies are read and discarded until the layer would block or reports the end of the
            // session.
            const int result = SSL_read(agent.ssl, buffer, sizeof buffer);
            if (result > 0)
                continue;
            if (SSL_get_error(agent.ssl, result) == SSL_ERROR_ZERO_RETURN)
                return 1;
            return await(i, result) ? 0 : -1;
        }
    };
    const auto begin = Clock::now();
    const double runMs = seconds * 1000.0;
    for (int i = 0; i < agents; ++i)
        start(i);
    std::vector<epoll_event> events(static_cast<size_t>(agents));
    while (msSince(begin) < runMs) {
        const int n = epoll_wait(epoll, events.data(), agents, 50);
        for (int k = 0; k < n; ++k) {
            const int i = int(events[size_t(k)].data.u32);
            if (pool[size_t(i)].fd < 0)
                continue;
            // Every event goes through step whatever its kind, since the TLS layer decides whether
            // it needs to read or write next.
            const int outcome = step(i);
            if (outcome != 0) {
                finish(i, outcome > 0);
                start(i);
            }
        }
        for (int i = 0; i < agents; ++i)
            if (pool[size_t(i)].fd < 0)
                start(i);
    }
    const double elapsed = msSince(begin);
    std::printf("exchanges %lld ms %.0f failures %lld\n", exchanges, elapsed, failures);
    SSL_CTX_free(context);
    return 0;
}

// ---- WebSocket pages ----

struct Page {
    int fd = -1;
    // Set once the 101 response has been read; from then on input holds only WebSocket frames.
    bool upgraded = false;
    // Bytes read but not yet consumed: the HTTP response at first, then frames, possibly with an
    // incomplete one at the end.
    std::string in;
    // The last relay round counted for this page, so a repeated copy of the same text is not
    // counted twice.
    long long lastRound = -1;
};

// The same upgrade request for every page; upgrade checks only the status line of the reply.
const char kHandshake[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1\r\n\r\n";

// Takes every complete frame from the page's input; calls `text` with each text payload.
template <typename Text> bool takeFrames(Page &page, Text text)
{
    // Consumed bytes are erased once at the end rather than per frame, and an incomplete trailing
    // frame stays for the next read.
    size_t at = 0;
    for (;;) {
        const std::string &in = page.in;
        if (in.size() - at < 2)
            break;
        const auto *b = reinterpret_cast<const unsigned char *>(in.data() + at);
        // The low seven bits give the length; 126 means a 16-bit length follows and 127 a 64-bit
        // one, both big-endian, so a 300-byte text arrives as 0x7e 0x01 0x2c with a 4-byte header.
        uint64_t length = b[1] & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if (in.size() - at < 4)
                break;
            length = (uint64_t(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (in.size() - at < 10)
                break;
            length = 0;
            for (int j = 0; j < 8; ++j)
                length = (length << 8) | b[2 + j];
            header = 10;
        }
        // A set mask bit adds four key bytes to the header; the payload is passed on as it stands.
        if (b[1] & 0x80)
            header += 4;
        if (in.size() - at < header + length)
            break;
        const int opcode = b[0] & 0x0f;
        // A close frame ends the page, which makes poll fail.
        if (opcode == 8)
            return false;
        // Only text frames reach the callback; binary, control and continuation frames are skipped
        // over.
        if (opcode == 1)
            text(page, std::string(in, at + header, size_t(length)));
        at += header + size_t(length);
    }
    page.in.erase(0, at);
    return true;
}

// Reads what is there; false when the connection ended.
bool readInto(Page &page)
{
    // Reads until the socket would block; true only on EAGAIN, false on end of stream or any other
    // error, with the bytes read before it kept.
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(page.fd, buffer, sizeof buffer);
        if (got > 0) {
            page.in.append(buffer, size_t(got));
            continue;
        }
        return got < 0 && errno == EAGAIN;
    }
}

// A masked text frame, as a browser sends it.
std::string textFrame(const std::string &text)
{
    std::string frame;
    // FIN bit with the text opcode, a single unfragmented frame.
    frame += char(0x81);
    // The mask bit plus a 7-bit length, so "relay-0" gives 0x87 and a 13-byte frame: two header
    // bytes, four mask bytes, seven masked bytes.
    frame += char(0x80 | int(text.size())); // the relay texts are short
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char *>(mask), 4);
    for (size_t i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

// Owns the pages and one epoll set whose event data is the page index; the index pages.size() is
// set aside for standard input once watchInput runs. upgrade must succeed before poll, first or
// the drain are of use.
class Pages
{
public:
    explicit Pages(int port, int count) : port(port), pages(size_t(count))
    {
        epoll = epoll_create1(EPOLL_CLOEXEC);
    }

    // Sends every handshake and waits for every upgrade.
    bool upgrade()
    {
        size_t upgraded = 0, opened = 0;
        const auto begin = Clock::now();
        std::vector<epoll_event> events(pages.size());
        while (upgraded < pages.size() && msSince(begin) < kBusyTimeoutMs) {
            // Browsers do not all connect in the same millisecond; a burst of a thousand
            // would overflow the listen queue and wait out the kernel's retransmissions.
            while (opened < pages.size() && opened - upgraded < kHandshakesInFlight)
                open(opened++);
            const int n = epoll_wait(epoll, events.data(), int(events.size()), 100);
            for (int k = 0; k < n; ++k) {
                // Events of an already upgraded page are ignored here; frames sent that early wait
                // in its socket until poll reads them.
                Page &page = pages[events[size_t(k)].data.u32];
                if (page.upgraded)
                    continue;
                // Writable means the connect finished; the request must go in one write, then the
                // page waits only for the reply.
                if (events[size_t(k)].events & EPOLLOUT) {
                    if (write(page.fd, kHandshake, sizeof kHandshake - 1) !=
                        ssize_t(sizeof kHandshake - 1))
                        return false;
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.u32 = events[size_t(k)].data.u32;
                    epoll_ctl(epoll, EPOLL_CTL_MOD, page.fd, &event);
                    continue;
                }
                if (!readInto(page)) {
                    std::fprintf(stderr, "page %u closed during its handshake (%zu upgraded)\n",
                                 events[size_t(k)].data.u32, upgraded);
                    return false;
                }
                // The reply is complete at its blank line; anything after it is already frame data
                // and stays in the buffer.
                const size_t end = page.in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                if (page.in.compare(0, 12, "HTTP/1.1 101") != 0) {
                    std::fprintf(stderr, "handshake refused: %s\n", page.in.c_str());
                    return false;
                }
                page.in.erase(0, end + 4);
                page.upgraded = true;
                ++upgraded;
            }
        }
        if (upgraded < pages.size())
            std::fprintf(stderr, "%zu of %zu pages upgraded\n", upgraded, pages.size());
        return upgraded == pages.size();
    }

    // Reads from every page that has something, handing text payloads to `text`.
    template <typename Text> bool poll(int timeoutMs, Text text)
    {
        // One wait of up to timeoutMs; every ready page is drained and its frames parsed, and any
        // page that ended, failed or sent a close frame makes the call return false.
        std::vector<epoll_event> events(pages.size());
        const int n = epoll_wait(epoll, events.data(), int(events.size()), timeoutMs);
        for (int k = 0; k < n; ++k) {
            Page &page = pages[events[size_t(k)].data.u32];
            if (!readInto(page) || !takeFrames(page, text))
                return false;
        }
        return true;
    }

    // Standard input takes the index just past the last page, so the drain can tell it from every
    // page.
    void watchInput()
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = uint32_t(pages.size());
        epoll_ctl(epoll, EPOLL_CTL_ADD, 0, &event);
    }

    // Discards everything until standard input closes.
    void drainUntilInputCloses()
    {
        // One extra entry for standard input.
        std::vector<epoll_event> events(pages.size() + 1);
        char buffer[16384];
        for (;;) {
            const int n = epoll_wait(epoll, events.data(), int(events.size()), 1000);
            for (int k = 0; k < n; ++k) {
                const uint32_t i = events[size_t(k)].data.u32;
                const int fd = i == pages.size() ? 0 : pages[i].fd;
                const ssize_t got = read(fd, buffer, sizeof buffer);
                // End or error on standard input ends the drain; a page that reads 0 is removed
                // from the set so its end of stream stops waking the loop.
                if (i == pages.size() && got <= 0)
                    return;
                if (got == 0) {
                    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                    std::fprintf(stderr, "page %u closed by the server\n", i);
                }
            }
        }
    }

    // The page runRelay sends from.
    Page &first() { return pages.front(); }
    size_t size() const { return pages.size(); }

private:
    void open(size_t i)
    {
        Page &page = pages[i];
        page.fd = connectTo(port);
        if (page.fd < 0)
            std::fprintf(stderr, "page %zu: %s\n", i, std::strerror(errno));
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u32 = uint32_t(i);
        // The page's index goes into the event so upgrade and poll can find it again.
        epoll_ctl(epoll, EPOLL_CTL_ADD, page.fd, &event);
    }

    int port;
    int epoll = -1;
    std::vector<Page> pages;
};

// Returns 1 if some page was not upgraded, otherwise holds every page open until standard input
// closes.
int runPages(int port, int count)
{
    Pages pages(port, count);
    if (!pages.upgrade()) {
        std::fprintf(stderr, "not every page was upgraded\n");
        return 1;
    }
    std::printf("ready\n");
    // Flushed at once, so a reader through a pipe sees "ready" without waiting for more output.
    std::fflush(stdout);
    pages.watchInput();
    pages.drainUntilInputCloses();
    return 0;
}

int runRelay(int port, int count, int rounds)
{
    Pages pages(port, count);
    if (!pages.upgrade()) {
        std::fprintf(stderr, "not every page was upgraded\n");
        return 1;
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // A distinct text per round, for example "relay-2", so a late copy from an earlier round
        // is not counted.
        const std::string text = "relay-" + std::to_string(round);
        size_t arrived = 0;
        // arrived must reach size(), so the sending page must also receive its own text back.
        auto seen = [&](Page &page, const std::string &payload) {
            if (payload == text && page.lastRound < round) {
                page.lastRound = round;
                ++arrived;
            }
        };
        const std::string frame = textFrame(text);
        // Timing starts before the write, so each round includes sending, relaying and reading.
        const auto begin = Clock::now();
        if (write(pages.first().fd, frame.data(), frame.size()) != ssize_t(frame.size()))
            return 1;
        while (arrived < pages.size()) {
            // The deadline is checked after each poll of up to 100 ms, so a round can overrun 30 s
            // by that much before failing.
            if (!pages.poll(100, seen) || msSince(begin) > kBusyTimeoutMs) {
                std::fprintf(stderr, "round %d: %zu of %zu pages had it\n", round, arrived,
                             pages.size());
                return 1;
            }
        }
        times.push_back(msSince(begin));
    }
    std::sort(times.begin(), times.end());
    // With four rounds the median is the third smallest time, index 4/2.
    std::printf("relay median_ms %.1f max_ms %.1f\n", times[times.size() / 2], times.back());
    return 0;
}

} // namespace

// Unknown modes or argument counts print the usage and return 2; numbers are read with atoi, so
// non-numeric text becomes 0.
int main(int argc, char **argv)
{
    // Raised before any socket opens, so every mode gets the higher limit.
    raiseFileLimit();
    const std::string mode = argc > 1 ? argv[1] : "";
    // FIRST is optional and defaults to identity 1.
    if (mode == "exchange" && (argc == 5 || argc == 6))
        return runExchanges(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                            argc == 6 ? std::atoi(argv[5]) : 1);
    if (mode == "tls-exchange" && argc == 6)
        return runTlsExchanges(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "pages" && argc == 4)
        return runPages(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "relay" && argc == 5)
        return runRelay(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(
        stderr,
        "usage: %s exchange PORT AGENTS SECONDS [FIRST] | tls-exchange PORT AGENTS SECONDS "
        "CREDENTIALS | pages PORT PAGES | relay PORT PAGES ROUNDS\n",
        argv[0]);
    return 2;
}
