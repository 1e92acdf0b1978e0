// The Debian package as `cpack -G DEB` makes it in the build folder, made into a temporary folder and
// unpacked there: its programs and libraries come without their debug information, which travels in a
// package of its own, and the unpacked application still runs.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Runs a program to its end, waiting up to 240 seconds, and returns its output. With merged
// channels that includes the error output, which the assertions print on failure; with separate
// channels it is standard output alone. A crash is reported as exit code -1.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
            QProcess::ProcessChannelMode channels = QProcess::MergedChannels)
{
    QProcess process;
    process.setProcessChannelMode(channels);
    process.start(program, arguments);
    process.waitForFinished(240000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

bool isElf(const QString& path)
{
    QFile file(path);
    // The literal is in two pieces because a hex escape takes every hex digit that follows, and
    // the E of ELF is one. A file shorter than four bytes does not match.
    return file.open(QIODevice::ReadOnly) && file.read(4) == "\x7f"
                                                             "ELF";
}

// The names of a file's sections, as readelf lists them.
QStringList sections(const QString& path)
{
    int status = -1;
    // The channels are kept apart so that a warning from readelf is not parsed as part of the
    // table.
    const QString listing =
        run("readelf", {"--section-headers", "--wide", path}, &status, QProcess::SeparateChannels);
    EXPECT_EQ(status, 0) << path.toStdString();
    QStringList names;
    // Matches rows such as "[ 1] .interp", with or without padding before the number, and captures
    // the first word after the bracket. The heading "[Nr]" has no digits and is passed over.
    static const QRegularExpression row(QStringLiteral(R"(^\s*\[\s*\d+\]\s+(\S+))"));
    for (const QString& line : listing.split(u'\n'))
        if (const QRegularExpressionMatch match = row.match(line); match.hasMatch())
            names.append(match.captured(1));
    return names;
}

QString buildId(const QString& path)
{
    // Gives an empty string when the file has no build ID; the caller checks the length before
    // cutting it up.
    static const QRegularExpression id(QStringLiteral(R"(Build ID: ([0-9a-f]+))"));
    return id.match(run("readelf", {"--notes", "--wide", path})).captured(1);
}

QStringList filesUnder(const QString& root)
{
    QStringList files;
    // Symbolic links are left out, so a library is listed once under its real file and not again
    // for each link to it. Hidden files are included.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

TEST(DebianPackage, ShipsStrippedProgramsWithTheirDebugInformationApartAndRuns)
{
    TempFolder folder;
    int status = -1;
    const QString packed = run("cpack",
                               {"-G", "DEB", "-B", folder.file("out"), "--config",
                                QStringLiteral(TAVIMORA_BINARY_DIR "/CPackConfig.cmake")},
                               &status);
    ASSERT_EQ(status, 0) << packed.toStdString();
    // The underscore right after the name keeps the separate "tavimora-dbgsym_" package out of
    // this match.
    const QStringList debs = QDir(folder.file("out")).entryList({"tavimora_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << packed.toStdString();
    const QString root = folder.file("root");
    const QString unpacked = run("dpkg-deb", {"-x", folder.file("out/" + debs.first()), root}, &status);
    ASSERT_EQ(status, 0) << unpacked.toStdString();

    // Every program and library of the package, the saver module included, is stripped.
    QStringList elves;
    // Paths are kept relative to the unpacked root, so they can be compared with the installed
    // paths below and joined to the root again later.
    for (const QString& file : filesUnder(root))
        if (isElf(file))
            elves.append(QDir(root).relativeFilePath(file));
    for (const char* expected : {"usr/bin/tavimora", "usr/bin/tavimora-saver", "usr/bin/tavimora-upscale",
                                 "usr/share/tavimora/Tavimora.saver/libTavimoraSaver.so"})
        EXPECT_TRUE(elves.contains(QString::fromLatin1(expected)))
            << expected << ": " << elves.join(' ').toStdString();
    for (const QString& elf : std::as_const(elves)) {
        const QStringList names = sections(root + u'/' + elf);
        // An empty list would pass the next check without proving anything.
        EXPECT_FALSE(names.isEmpty()) << elf.toStdString();
        // Rejects names such as .debug_info, .zdebug_line and .symtab. The dynamic symbol table,
        // .dynsym, is allowed, since the loader needs it and stripping leaves it in place.
        EXPECT_TRUE(names.filter(QRegularExpression("^\\.(z?debug_|symtab$)")).isEmpty())
            << elf.toStdString() << ": " << names.join(' ').toStdString();
    }

    // The debug information is kept apart, found by each program's build ID.
    const QStringList debugPackages =
        QDir(folder.file("out")).entryList({"tavimora-dbgsym_*.ddeb"}, QDir::Files);
    ASSERT_EQ(debugPackages.size(), 1) << packed.toStdString();
    const QString debugRoot = folder.file("debug");
    run("dpkg-deb", {"-x", folder.file("out/" + debugPackages.first()), debugRoot}, &status);
    ASSERT_EQ(status, 0);
    for (const QString& elf : std::as_const(elves)) {
        const QString id = buildId(root + u'/' + elf);
        // Two digits name the folder and the rest names the file, so fewer than three would leave
        // the file name empty. An ID of ab12cd leads to ab/12cd.debug.
        ASSERT_GE(id.size(), 3) << elf.toStdString();
        const QString debug =
            debugRoot + "/usr/lib/debug/.build-id/" + id.left(2) + u'/' + id.mid(2) + ".debug";
        ASSERT_TRUE(QFileInfo(debug).isFile()) << elf.toStdString();
        // The file must hold real debug information; its name and place alone would not show that.
        EXPECT_TRUE(sections(debug).contains(".debug_info")) << elf.toStdString();
    }

    // Unpacked, the application starts with its status item and puts its screen-saver module in place of
    // an older one.
    StartedCopy app(root + "/usr/bin/tavimora", folder);
    EXPECT_TRUE(app.saw("status item: image loaded")) << app.output().toStdString();
    EXPECT_TRUE(app.saw("screensaver: the installed copy was build 0, replaced with this app's 1"))
        << app.output().toStdString();
    ::kill(pid_t(app.process.processId()), SIGTERM);
    // The signal must lead to an orderly quit: the process has 15 seconds to end, and the exit
    // code of 0 shows that it left by its own path.
    EXPECT_TRUE(app.process.waitForFinished(15000));
    EXPECT_EQ(app.process.exitCode(), 0) << app.output().toStdString();
    // Compares the bytes as well as the log message: the planted module held only "old", so
    // equality means that the packaged library was really copied over it.
    EXPECT_EQ(test::readAll(app.savers + "/Tavimora.saver/libTavimoraSaver.so"),
              test::readAll(root + "/usr/share/tavimora/Tavimora.saver/libTavimoraSaver.so"));
}

}
