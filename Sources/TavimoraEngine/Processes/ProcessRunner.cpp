#include "Processes/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavimora::ProcessRunner {

namespace {

constexpr int kMaxChildren = 256;
// How long the process's leaving waits for a run that is starting its child.
constexpr int kEndWaitMs = 200;
constexpr size_t kChunk = 64 * 1024;
// How often a capped child's address space is looked at.
constexpr int kPeakSampleMs = 100;

// The child's largest address space so far ("VmPeak" in its status), in bytes; 0 when it cannot be read.
qint64 peakAddressSpace(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("VmPeak:"))
            continue;
        const QList<QByteArray> words = line.mid(7).simplified().split(' ');
        bool ok = false;
        const qint64 kilobytes = words.value(0).toLongLong(&ok);
        return ok ? kilobytes * 1024 : 0;
    }
    return 0;
}

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct StatLine
{
    int parent = 0;
    quint64 startTime = 0;
};

// Parent and start time from /proc/<pid>/stat; the command name may hold spaces and parentheses, so the
// fields are counted from the last ')'.
std::optional<StatLine> readStat(int pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool parentOk = false, startOk = false;
    StatLine line;
    line.parent = fields[1].toInt(&parentOk);
    line.startTime = fields[19].toULongLong(&startOk);
    if (!parentOk || !startOk)
        return std::nullopt;
    return line;
}

// Children of every process, each list in ascending process number, and every start time, from one
// pass over /proc.
QMap<int, QList<int>> childrenTable(QMap<int, quint64>& startTimes)
{
    QMap<int, QList<int>> table;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QList<int> pids;
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (int pid : pids)
        if (const auto stat = readStat(pid)) {
            table[stat->parent].append(pid);
            startTimes.insert(pid, stat->startTime);
        }
    return table;
}

// The kernel's own list when it keeps one (every thread's "children" file), else none.
std::optional<QList<int>> kernelChildren(int pid)
{
    const QString taskFolder = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return std::nullopt;
    QList<int> children;
    for (const QString& task : tasks) {
        QFile file(taskFolder + u'/' + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& word : file.readAll().simplified().split(' ')) {
            bool ok = false;
            const int child = word.toInt(&ok);
            if (ok && child > 0 && !children.contains(child))
                children.append(child);
        }
    }
    return children;
}

void collect(int pid, const std::function<QList<int>(int)>& childrenOf, QList<int>& into, QList<int>& seen)
{
    QList<int> children = childrenOf(pid);
    if (children.size() > kMaxChildren)
        children.resize(kMaxChildren);
    for (int child : children) {
        if (child < 1 || seen.contains(child))
            continue;
        seen.append(child);
        collect(child, childrenOf, into, seen);
        into.append(child);
    }
}

char** makeEnvironment(std::vector<QByteArray>& storage, std::vector<char*>& pointers,
                       const QString& temporaryFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A Python the user set up for something else must not change how the downloader starts.
    for (const char* name : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP"})
        environment.remove(QString::fromLatin1(name));
    if (!temporaryFolder.isEmpty()) {
        QString folder = QDir::cleanPath(temporaryFolder);
        if (!folder.endsWith(u'/'))
            folder += u'/';
        environment.insert(QStringLiteral("TMPDIR"), folder);
    }
    for (const QString& entry : environment.toStringList())
        storage.push_back(QFile::encodeName(entry));
    for (QByteArray& entry : storage)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

// What a run shares with its cancel handler: the handler must not signal a number that has been reaped.
struct RunState
{
    QMutex lock;
    pid_t pid = -1;
    bool reaped = false;
    bool cancelled = false;
    bool timedOut = false;

    void stop(bool byTimeLimit)
    {
        QMutexLocker locker(&lock);
        if (byTimeLimit)
            timedOut = true;
        else
            cancelled = true;
        if (pid > 0 && !reaped)
            stopTree(pid);
    }
};

// The runs whose child may still be running, for the process's leaving; none starts once it has begun.
struct LiveRuns
{
    QMutex lock;
    bool ended = false;
    std::vector<std::shared_ptr<RunState>> runs;
};

LiveRuns& liveRuns()
{
    static auto* live = new LiveRuns; // threads may still run children while the process exits
    return *live;
}

// Registers a run for as long as it lives; empty once the process is leaving.
class LiveRun
{
public:
    explicit LiveRun(std::shared_ptr<RunState> state)
    {
        LiveRuns& live = liveRuns();
        QMutexLocker held(&live.lock);
        if (live.ended)
            return;
        live.runs.push_back(state);
        m_state = std::move(state);
    }
    ~LiveRun()
    {
        if (!m_state)
            return;
        LiveRuns& live = liveRuns();
        QMutexLocker held(&live.lock);
        std::erase(live.runs, m_state);
    }
    explicit operator bool() const { return m_state != nullptr; }

private:
    std::shared_ptr<RunState> m_state;
};

class Collected
{
public:
    Collected(const RunOptions& options) : m_options(options) {}

    void feed(bool isError, const QByteArray& chunk)
    {
        if (chunk.isEmpty())
            return;
        (isError ? m_err : m_out).append(chunk);
        const auto& callback = isError ? m_options.onErrorLine : m_options.onLine;
        if (!callback || (!isError && m_options.binaryOutput))
            return;
        for (const QString& line : splitLines(isError ? m_pendingErr : m_pending, chunk))
            callback(line);
    }

    void finish()
    {
        if (m_options.onLine && !m_options.binaryOutput && !m_pending.isEmpty())
            m_options.onLine(lineText(m_pending));
        if (m_options.onErrorLine && !m_pendingErr.isEmpty())
            m_options.onErrorLine(lineText(m_pendingErr));
        m_pending.clear();
        m_pendingErr.clear();
    }

    QString output() const { return m_options.binaryOutput ? QString() : QString::fromUtf8(m_out); }
    QByteArray rawOutput() const { return m_options.binaryOutput ? m_out : QByteArray(); }
    QString error() const { return QString::fromUtf8(m_err); }

private:
    const RunOptions& m_options;
    QByteArray m_out, m_err, m_pending, m_pendingErr;
};

// Reads what is there now; false at end of file or on an error other than "nothing yet".
bool readSome(int fd, bool isError, Collected& collected)
{
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            collected.feed(isError, QByteArray(buffer, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}

QStringList splitLines(QByteArray& pending, const QByteArray& chunk)
{
    pending.append(chunk);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype feed = pending.indexOf('\n'); feed >= 0; feed = pending.indexOf('\n', start)) {
        lines.append(lineText(pending.mid(start, feed - start)));
        start = feed + 1;
    }
    pending.remove(0, start);
    return lines;
}

QString lineText(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

// The tree as listed now, with the start time each process had when it was listed.
static QList<std::pair<int, quint64>> listTree(int pid)
{
    QList<int> members, seen{pid};
    QMap<int, quint64> startTimes;
    if (pid < 1)
        return {};
    if (kernelChildren(pid)) {
        collect(
            pid,
            [&startTimes](int p) {
                const QList<int> children = kernelChildren(p).value_or(QList<int>());
                for (int child : children)
                    if (const auto stat = readStat(child))
                        startTimes.insert(child, stat->startTime);
                return children;
            },
            members, seen);
    } else {
        const QMap<int, QList<int>> table = childrenTable(startTimes);
        collect(
            pid, [&table](int p) { return table.value(p); }, members, seen);
    }
    if (const auto stat = readStat(pid))
        startTimes.insert(pid, stat->startTime);
    members.append(pid);
    QList<std::pair<int, quint64>> listed;
    for (int member : members)
        if (startTimes.contains(member))
            listed.append({member, startTimes.value(member)});
    return listed;
}

QList<int> descendants(int pid)
{
    QList<int> result;
    for (const auto& [member, startTime] : listTree(pid))
        if (member != pid)
            result.append(member);
    return result;
}

// Each process of the tree, deepest first, pinned by a pidfd; its start time, read again once the pidfd is
// open, must still be the one it had when the tree was listed, so a number that another program took since
// is left alone.
static std::vector<int> pinTree(int pid)
{
    std::vector<int> pidfds;
    for (const auto& [member, startTime] : listTree(pid)) {
        const int fd = pidfdOpen(member);
        if (fd < 0)
            continue;
        const auto now = readStat(member);
        if (!now || now->startTime != startTime) {
            ::close(fd);
            continue;
        }
        pidfds.push_back(fd);
    }
    return pidfds;
}

// The last stage at once: for the process's leaving, which waits for nothing.
static void killTree(int pid)
{
    for (int fd : pinTree(pid)) {
        pidfdSignal(fd, SIGKILL);
        ::close(fd);
    }
}

void stopTree(int pid)
{
    if (pid < 1)
        return;
    const std::vector<int> pidfds = pinTree(pid);
    for (int fd : pidfds)
        pidfdSignal(fd, SIGINT);
    if (pidfds.empty())
        return;
    std::thread([pidfds] {
        using namespace std::chrono_literals;
        std::this_thread::sleep_for(1s);
        for (int fd : pidfds)
            pidfdSignal(fd, SIGTERM);
        std::this_thread::sleep_for(2s);
        for (int fd : pidfds)
            pidfdSignal(fd, SIGKILL);
        for (int fd : pidfds)
            ::close(fd);
    }).detach();
}

namespace {

QMutex observerLock;
Observer& observer()
{
    static Observer watching;
    return watching;
}

RunResult runChild(const QString& program, const QStringList& arguments, const RunOptions& options)
{
    RunResult result;
    auto state = std::make_shared<RunState>();
    const LiveRun live(state);
    if (!live) {
        result.cancelled = true;
        result.error = kLaunchFailure + QStringLiteral("the application is quitting");
        return result;
    }
    if (!options.temporaryFolder.isEmpty())
        QDir().mkpath(options.temporaryFolder);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0)
                ::close(fd);
        result.error = kLaunchFailure + QString::fromLocal8Bit(std::strerror(err));
        return result;
    }

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argStorage{path};
    for (const QString& argument : arguments)
        argStorage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : argStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    std::vector<char*> envPointers;
    char** envp = makeEnvironment(envStorage, envPointers, options.temporaryFolder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with every signal at its default and none blocked, whatever this process ignores,
    // so that the stop stages reach it.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::shared_ptr<CancelToken> token = options.cancel;
    int handlerId = 0;
    pid_t pid = -1;
    int spawnError = 0;
    {
        // The cancel handler waits for the number to be known, so a cancel that comes during the launch
        // still stops what was launched.
        QMutexLocker locker(&state->lock);
        spawnError = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp);
        if (spawnError == 0)
            state->pid = pid;
    }
    // posix_spawn has no limit of its own to set; the child has only just been started, well before a
    // program opens and parses its input.
    if (spawnError == 0 && options.addressSpaceLimitBytes > 0) {
        const rlimit bound{rlim_t(options.addressSpaceLimitBytes), rlim_t(options.addressSpaceLimitBytes)};
        ::prlimit(pid, RLIMIT_AS, &bound, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawnError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.error = kLaunchFailure + QString::fromLocal8Bit(std::strerror(spawnError));
        return result;
    }
    if (token)
        handlerId = token->onCancel([state] { state->stop(false); });

    int childFd = pidfdOpen(pid);
    for (int fd : {outPipe[0], errPipe[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    RunOptions delivered = options;
    std::thread reader([&] {
        Collected collected(delivered);
        int out = outPipe[0], err = errPipe[0];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeLimitMs);
        bool exited = false;
        const bool sampled = options.addressSpaceLimitBytes > 0;
        auto nextSample = std::chrono::steady_clock::now();
        while (!exited) {
            if (sampled && std::chrono::steady_clock::now() >= nextSample) {
                result.peakAddressSpaceBytes = std::max(result.peakAddressSpaceBytes, peakAddressSpace(pid));
                nextSample = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeakSampleMs);
            }
            pollfd fds[3];
            nfds_t count = 0;
            int outIndex = -1, errIndex = -1, childIndex = -1;
            if (out >= 0)
                outIndex = int(count), fds[count++] = {out, POLLIN, 0};
            if (err >= 0)
                errIndex = int(count), fds[count++] = {err, POLLIN, 0};
            if (childFd >= 0)
                childIndex = int(count), fds[count++] = {childFd, POLLIN, 0};
            int timeout = -1;
            if (options.timeLimitMs > 0 && !state->timedOut) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                timeout = int(std::max<qint64>(0, left.count()));
            } else if (childFd < 0) {
                timeout = 50; // no pidfd: look for the exit now and then
            }
            if (sampled)
                timeout = timeout < 0 ? kPeakSampleMs : std::min(timeout, kPeakSampleMs);
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready == 0 && options.timeLimitMs > 0 && !state->timedOut &&
                std::chrono::steady_clock::now() >= deadline)
                state->stop(true);
            if (outIndex >= 0 && fds[outIndex].revents && !readSome(out, false, collected))
                closeFd(out);
            if (errIndex >= 0 && fds[errIndex].revents && !readSome(err, true, collected))
                closeFd(err);
            if (childIndex >= 0 && fds[childIndex].revents)
                exited = true;
            if (childFd < 0) {
                siginfo_t info{};
                exited = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
            }
        }
        // Everything the program wrote before it ended is in the pipes now; what a leftover descendant
        // writes later is not waited for.
        if (out >= 0)
            readSome(out, false, collected);
        if (err >= 0)
            readSome(err, true, collected);
        closeFd(out);
        closeFd(err);
        collected.finish();
        result.output = collected.output();
        result.rawOutput = collected.rawOutput();
        result.error = collected.error();
    });
    reader.join();
    if (token)
        token->remove(handlerId);
    if (token && token->isCancelled() && !state->cancelled)
        state->cancelled = true; // cancelled before the handler could be registered

    int status = 0;
    rusage usage{};
    {
        QMutexLocker locker(&state->lock);
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        state->reaped = true;
        result.cancelled = state->cancelled;
        result.timedOut = state->timedOut;
    }
    closeFd(childFd);
    result.peakKilobytes = usage.ru_maxrss;
    result.addressSpaceLimitBytes = options.addressSpaceLimitBytes;
    // What was resident was in its address space too.
    result.peakAddressSpaceBytes = std::max(result.peakAddressSpaceBytes, qint64(usage.ru_maxrss) * 1024);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.exitCode = WTERMSIG(status);
        result.signalled = true;
    }
    return result;
}

}

RunResult run(const QString& program, const QStringList& arguments, const RunOptions& options)
{
    const QStringList started = options.argumentsFor ? options.argumentsFor(program, arguments) : arguments;
    RunResult result = runChild(program, started, options);
    Observer watching;
    {
        QMutexLocker locker(&observerLock);
        watching = observer();
    }
    if (watching)
        watching(program, started, options, result);
    return result;
}

void setObserver(Observer watching)
{
    QMutexLocker locker(&observerLock);
    observer() = std::move(watching);
}

void endAll()
{
    std::vector<std::shared_ptr<RunState>> runs;
    {
        LiveRuns& live = liveRuns();
        QMutexLocker held(&live.lock);
        live.ended = true;
        runs = live.runs;
    }
    for (const std::shared_ptr<RunState>& state : runs) {
        // A run holds its lock only while it starts its child or reaps one that has ended.
        if (!state->lock.tryLock(kEndWaitMs))
            continue;
        state->cancelled = true;
        if (state->pid > 0 && !state->reaped)
            killTree(state->pid);
        state->lock.unlock();
    }
}

}

namespace tavimora {

bool RunResult::cameNearAddressSpaceLimit() const
{
    return addressSpaceLimitBytes > 0 && peakAddressSpaceBytes >= addressSpaceLimitBytes / 4 * 3;
}

}
