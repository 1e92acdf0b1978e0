// The list of files handed over, as runs that end without a word leave it to the next.
#include "AppTestSupport.h"
#include "HandedOverFiles.h"

#include "App/Settings.h"
#include "Support/Paths.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tavimora;
using namespace tavimora::apptest;

// Each run below ends as a kill would, its object dropped without a quit. A file handed over twice stays
// listed until crossed off twice; what one run leaves is kept, in order, through runs that end before
// telling it, and leaves the list only once told; an empty list leaves no file.
TEST(HandedOverFiles, ARunsFilesStayUntilCrossedOffAndWhatEarlierRunsLeftUntilTold)
{
    TempFolder folder;
    const QString path = folder.file("state/" + HandedOverFiles::fileName());
    {
        HandedOverFiles run(path);
        EXPECT_TRUE(run.earlier().isEmpty());
        run.add({"/clips/a.mp4", "/clips/b.mp4", "/clips/a.mp4"});
        run.crossOff({"/clips/a.mp4", "/clips/never handed.mp4"});
    }
    {
        HandedOverFiles run(path);
        EXPECT_EQ(run.earlier(), (QStringList{"/clips/b.mp4", "/clips/a.mp4"}));
        run.add({"/clips/c.mp4"});
        // Crossing off is for this run's files: an earlier run's stay until told.
        run.crossOff({"/clips/b.mp4"});
    }
    {
        HandedOverFiles run(path);
        EXPECT_EQ(run.earlier(), (QStringList{"/clips/b.mp4", "/clips/a.mp4", "/clips/c.mp4"}));
        run.told();
        EXPECT_TRUE(run.earlier().isEmpty());
        run.add({"/clips/d.mp4"});
        run.crossOff({"/clips/d.mp4"});
    }
    EXPECT_FALSE(QFile::exists(path));

    // A list that does not read as one starts again rather than holding the run up.
    {
        QFile broken(path);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{ cut short");
    }
    HandedOverFiles run(path);
    EXPECT_TRUE(run.earlier().isEmpty());
    run.add({"/clips/e.mp4"});
    EXPECT_EQ(HandedOverFiles(path).earlier(), QStringList{"/clips/e.mp4"});

    // Each settings document has its own list: the default one in the state folder, any other beside it.
    EXPECT_EQ(HandedOverFiles::pathFor(folder.file("other/settings.json")),
              folder.file("other/" + HandedOverFiles::fileName()));
    EXPECT_EQ(HandedOverFiles::pathFor(Settings::defaultPath()),
              Paths::stateFolder() + u'/' + HandedOverFiles::fileName());
}
