#include "SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavimora {

namespace {

volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int number)
{
    const int saved = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe drops the signal: several pending ones of a kind mean the same as one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// SIGHUP: the terminal the run was started from closed, a quit like any other.
constexpr int kSignals[] = {SIGUSR1, SIGTERM, SIGINT, SIGHUP};

}

SignalPipe::SignalPipe(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_writeEnd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::readSignals);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        // A run started under nohup was asked to outlive its terminal: SIGHUP stays ignored.
        struct sigaction before = {};
        if (number == SIGHUP && ::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
        m_owned.append(number);
    }
}

SignalPipe::~SignalPipe()
{
    // Only the pipe that owns the signals gives them back.
    if (m_notifier && g_writeEnd == m_fds[1]) {
        for (const int number : std::as_const(m_owned))
            ::signal(number, SIG_DFL);
        g_writeEnd = -1;
    }
    for (int& fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void SignalPipe::readSignals()
{
    unsigned char buffer[64];
    bool report = false;
    bool quit = false;
    for (;;) {
        const ssize_t count = ::read(m_fds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] == SIGUSR1)
                report = true;
            else
                quit = true;
        }
    }
    if (report && onReport)
        onReport();
    if (quit && onQuit)
        onQuit();
}

}
