#include "Processes/ProcessRunner.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace tavimora {
namespace {

struct Lines
{
    QMutex lock;
    QStringList lines;
    QSet<QThread*> threads;

    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            QMutexLocker locker(&lock);
            lines << line;
            threads.insert(QThread::currentThread());
        };
    }
    QStringList take()
    {
        QMutexLocker locker(&lock);
        return lines;
    }
};

QString script(const test::TempFolder& folder, const QString& name, const QByteArray& body)
{
    const QString path = folder.write(name, "#!/bin/bash\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A process that has gone, or that only waits to be reaped by whoever adopted it.
bool gone(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

TEST(ProcessRunner, CutsOutputIntoLinesAsItComes)
{
    struct Case
    {
        const char* name;
        QByteArray printed; // printf's %b form
        QStringList lines;
        QString output;
    };
    const QList<Case> cases = {
        {"empty line between", "a\\n\\nb\\n", {"a", "", "b"}, "a\n\nb\n"},
        {"last line unterminated", "a\\r\\nb", {"a", "b"}, "a\r\nb"},
        {"one of two returns dropped", "x\\r\\r\\n", {"x\r"}, "x\r\r\n"},
        {"return inside a line stays", "p\\rq\\n", {"p\rq"}, "p\rq\n"},
        {"bad bytes replaced",
         "caf\\xff\\n",
         {QString("caf") + QChar(0xFFFD)},
         QString("caf") + QChar(0xFFFD) + "\n"},
        {"split multi-byte character",
         "\\xc3\\xa9\\n",
         {QString::fromUtf8("\xc3\xa9")},
         QString::fromUtf8("\xc3\xa9\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines out;
        RunOptions options;
        options.onLine = out.sink();
        const RunResult result =
            ProcessRunner::run("/usr/bin/printf", {"%b", QString::fromLatin1(c.printed)}, options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(out.take(), c.lines);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(out.threads.contains(QCoreApplication::instance()->thread()));
        EXPECT_FALSE(out.threads.contains(QThread::currentThread()));
    }

    // Bytes cut at any point give the same lines.
    QByteArray pending;
    QStringList lines;
    for (char byte : QByteArray("\xc3\xa9t\xc3\xa9\r\nnext"))
        lines << ProcessRunner::splitLines(pending, QByteArray(1, byte));
    EXPECT_EQ(lines, QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")});
    EXPECT_EQ(pending, "next");
}

TEST(ProcessRunner, DeliversLinesWhileTheProgramRuns)
{
    // The program waits until the test's callback has seen its first line, so a line held back until the
    // end would hang it (and the test would run into its time limit).
    test::TempFolder folder;
    const QString flag = folder.file("seen");
    const QString program =
        script(folder, "wait.sh", "printf 'a\\r\\n'\nwhile [ ! -e \"$1\" ]; do sleep 0.02; done\nprintf b\n");
    QStringList lines;
    RunOptions options;
    options.timeLimitMs = 20000;
    options.onLine = [&](const QString& line) {
        lines << line;
        if (line == "a")
            QFile(flag).open(QIODevice::WriteOnly);
    };
    const RunResult result = ProcessRunner::run(program, {flag}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(lines, (QStringList{"a", "b"}));
    EXPECT_EQ(result.output, "a\r\nb");
}

TEST(ProcessRunner, ReportsStatusesStreamsAndLaunchFailures)
{
    test::TempFolder folder;
    const QString program = script(folder, "mixed.sh", "echo out\necho err1 >&2\nprintf err2 >&2\nexit 3\n");

    Lines errors;
    RunOptions options;
    options.onErrorLine = errors.sink();
    RunResult result = ProcessRunner::run(program, {}, options);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.error, "err1\nerr2");
    EXPECT_EQ(errors.take(), (QStringList{"err1", "err2"}));
    EXPECT_FALSE(result.cancelled);

    // Without a callback the error stream is still kept whole.
    result = ProcessRunner::run(program, {});
    EXPECT_EQ(result.error, "err1\nerr2");

    // A signal's number stands in for the status.
    result = ProcessRunner::run("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_EQ(result.exitCode, SIGTERM);
    EXPECT_TRUE(result.signalled);
    result = ProcessRunner::run("/bin/sh", {"-c", "exit 15"});
    EXPECT_EQ(result.exitCode, 15);
    EXPECT_FALSE(result.signalled);

    // Arguments reach the program as they are: nothing is read by a shell.
    result = ProcessRunner::run("/usr/bin/printf", {"%s|", "$HOME", "a b", "`id`", ";"});
    EXPECT_EQ(result.output, "$HOME|a b|`id`|;|");

    bool called = false;
    RunOptions watched;
    watched.onLine = [&](const QString&) { called = true; };
    watched.onErrorLine = [&](const QString&) { called = true; };
    for (const QString& missing : {folder.file("absent"), folder.write("plain", "not a program")}) {
        result = ProcessRunner::run(missing, {}, watched);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_TRUE(result.output.isEmpty());
        EXPECT_TRUE(result.error.startsWith("the downloader would not start: "))
            << result.error.toStdString();
        EXPECT_GT(result.error.size(), QString("the downloader would not start: ").size());
        EXPECT_FALSE(result.cancelled);
    }
    EXPECT_FALSE(called);
}

TEST(ProcessRunner, CleansTheEnvironmentAndSetsTheTemporaryFolder)
{
    test::TempFolder folder;
    for (const char* name : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP"})
        qputenv(name, "/somewhere");
    qputenv("TAVIMORA_RUNNER_KEPT", "yes");
    RunOptions options;
    options.temporaryFolder = folder.file("job/tmp");
    const RunResult result = ProcessRunner::run("/usr/bin/env", {}, options);
    for (const char* name : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "TAVIMORA_RUNNER_KEPT"})
        qunsetenv(name);

    const QStringList lines = result.output.split('\n');
    EXPECT_TRUE(lines.contains("TMPDIR=" + folder.file("job/tmp") + "/"));
    EXPECT_TRUE(lines.contains("TAVIMORA_RUNNER_KEPT=yes"));
    for (const QString& line : lines)
        for (const char* name : {"PYTHONPATH=", "PYTHONHOME=", "PYTHONSTARTUP="})
            EXPECT_FALSE(line.startsWith(name)) << line.toStdString();
    EXPECT_TRUE(QFileInfo(folder.file("job/tmp")).isDir());

    // Standard input is the null device: a reader sees its end at once.
    EXPECT_EQ(ProcessRunner::run("/bin/cat", {}).exitCode, 0);
}

TEST(ProcessRunner, CancelBeforeLaunchStillStartsThenStops)
{
    test::TempFolder folder;
    const QString program = script(folder, "slow.sh", "sleep 30 & wait\n");
    RunOptions options;
    options.cancel = CancelToken::make();
    options.cancel->cancel();
    const RunResult result = ProcessRunner::run(program, {}, options);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    // It ran and one of the stop's signals ended it: a program never started has no signal and -1.
    EXPECT_TRUE(result.signalled);
    EXPECT_TRUE(QList<int>({SIGINT, SIGTERM, SIGKILL}).contains(result.exitCode)) << result.exitCode;
    EXPECT_FALSE(result.error.startsWith(ProcessRunner::kLaunchFailure)) << result.error.toStdString();
}

TEST(ProcessRunner, StopsTheWholeTreeInThreeStages)
{
    // Three generations that note every signal and carry on, so only the last stage ends them. Job
    // control keeps SIGINT from being ignored in the background generations, as a shell otherwise does.
    test::TempFolder folder;
    const QString log = folder.file("signals.log");
    const QByteArray stubborn = "trap 'echo \"$ROLE INT\" >> \"$LOG\"' INT\n"
                                "trap 'echo \"$ROLE TERM\" >> \"$LOG\"' TERM\n"
                                "echo \"$ROLE $$\" >> \"$LOG\"\n";
    script(folder, "grandchild.sh", stubborn + "while :; do sleep 0.05; done\n");
    script(folder, "child.sh",
           stubborn + "set -m\nROLE=grandchild \"$DIR/grandchild.sh\" &\nwhile :; do sleep 0.05; done\n");
    const QString program =
        script(folder, "program.sh",
               stubborn + "set -m\nROLE=child \"$DIR/child.sh\" &\nwhile :; do sleep 0.05; done\n");
    qputenv("LOG", QFile::encodeName(log));
    qputenv("DIR", QFile::encodeName(folder.path()));
    qputenv("ROLE", "program");

    auto token = CancelToken::make();
    QList<int> listed;
    std::thread canceller([&] {
        // Wait until all three have started, then look at the tree the way a cancel will.
        while (test::readAll(log).count('\n') < 3)
            QThread::msleep(20);
        int programPid = 0;
        for (const QByteArray& line : test::readAll(log).split('\n'))
            if (line.startsWith("program "))
                programPid = line.mid(8).toInt();
        listed = ProcessRunner::descendants(programPid);
        token->cancel();
    });
    RunOptions options;
    options.cancel = token;
    const RunResult result = ProcessRunner::run(program, {}, options);
    canceller.join();
    for (const char* name : {"LOG", "DIR", "ROLE"})
        qunsetenv(name);

    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exitCode, SIGKILL);

    QMap<QByteArray, int> pids;
    QList<QByteArray> signalsSeen;
    for (const QByteArray& line : test::readAll(log).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        if (words[1] == "INT" || words[1] == "TERM")
            signalsSeen << line;
        else
            pids[words[0]] = words[1].toInt();
    }
    ASSERT_EQ(pids.size(), 3);
    // Deepest first: the grandchild (before its sleeps' parent is listed), then the child, the program last.
    ASSERT_GE(listed.size(), 2);
    EXPECT_LT(listed.indexOf(pids["grandchild"]), listed.indexOf(pids["child"]));
    EXPECT_FALSE(listed.contains(pids["program"]));

    // Each stage reached every generation, and all of the first before any of the second.
    QList<QByteArray> ints, terms;
    for (const QByteArray& seen : signalsSeen)
        (seen.endsWith("INT") ? ints : terms) << seen.split(' ')[0];
    EXPECT_EQ(QSet<QByteArray>(ints.begin(), ints.end()),
              (QSet<QByteArray>{"program", "child", "grandchild"}));
    EXPECT_EQ(QSet<QByteArray>(terms.begin(), terms.end()),
              (QSet<QByteArray>{"program", "child", "grandchild"}));
    for (int i = 0; i < signalsSeen.size(); ++i)
        if (signalsSeen[i].endsWith("TERM"))
            for (int j = i + 1; j < signalsSeen.size(); ++j)
                EXPECT_FALSE(signalsSeen[j].endsWith("INT")) << signalsSeen[j].toStdString();

    // The last stage ends the two that outlived the program.
    EXPECT_TRUE(test::waitUntil([&] { return gone(pids["child"]) && gone(pids["grandchild"]); }, 10000));
}

TEST(ProcessRunner, TimeLimitStopsTheTree)
{
    RunOptions options;
    options.timeLimitMs = 200;
    const RunResult result = ProcessRunner::run("/bin/sleep", {"30"}, options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.exitCode, SIGINT);
}

// The bound is on the child alone: past it an allocation fails there, under it the child runs as usual.
TEST(ProcessRunner, AnAddressSpaceLimitBoundsTheChild)
{
    const auto allocate = [](int megabytes, qint64 limit) {
        RunOptions options;
        options.addressSpaceLimitBytes = limit;
        return ProcessRunner::run(
            "/usr/bin/python3",
            {"-c", QString("b = bytearray(%1 << 20); print(len(b) >> 20)").arg(megabytes)}, options);
    };
    RunResult result = allocate(400, qint64(256) << 20);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.signalled);
    EXPECT_TRUE(result.error.contains("MemoryError")) << result.error.toStdString();

    result = allocate(64, qint64(256) << 20);
    EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
    EXPECT_EQ(result.output, "64\n");

    result = allocate(400, 0);
    EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
    EXPECT_EQ(result.output, "400\n");
}

TEST(ProcessRunner, ListsAtMost256ChildrenOfOneProcess)
{
    test::TempFolder folder;
    const QString pids = folder.file("pids");
    const QString program =
        script(folder, "many.sh",
               "for i in $(seq 300); do sleep 60 & echo $! >> \"$1\"; done\ntouch \"$1.done\"\nwait\n");
    auto token = CancelToken::make();
    QList<int> listed;
    std::thread watcher([&] {
        while (!QFile::exists(pids + ".done"))
            QThread::msleep(20);
        int parent = 0;
        // The script is the one process whose children are the listed sleeps.
        const QList<QByteArray> children = test::readAll(pids).split('\n');
        QFile stat(QStringLiteral("/proc/%1/stat").arg(children.first().toInt()));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            parent = text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toInt();
        }
        listed = ProcessRunner::descendants(parent);
        token->cancel();
    });
    RunOptions options;
    options.cancel = token;
    ProcessRunner::run(program, {pids}, options);
    watcher.join();
    EXPECT_EQ(listed.size(), 256);
    // The ones past the limit were not signalled; end them here, by the numbers this test started.
    for (const QByteArray& line : test::readAll(pids).split('\n'))
        if (const int pid = line.toInt(); pid > 0 && !listed.contains(pid))
            ::kill(pid, SIGKILL);
}

}
}
