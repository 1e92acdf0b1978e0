#include "Lookup.h"
#include "ModelFixture.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tavimora::test {

// The kit's timers fire only when the test moves the clock: a single shot at its interval, a repeating
// timer each time it is due, and a restarted timer waits afresh.
TEST(WindowKit, FakeTimersFireOnlyWhenTheTestMovesTheClock)
{
    ModelFixture f;
    QObject owner;
    QTimer* once = f.services.makeTimer(&owner);
    QTimer* again = f.services.makeTimer(&owner);
    int onceFired = 0, againFired = 0;
    QObject::connect(once, &QTimer::timeout, [&] { ++onceFired; });
    QObject::connect(again, &QTimer::timeout, [&] { ++againFired; });
    once->setSingleShot(true);
    once->start(4000);
    again->start(1000);
    const QDateTime start = f.services.now();

    f.timers.advance(3999);
    EXPECT_EQ(onceFired, 0);
    EXPECT_EQ(againFired, 3);
    f.timers.advance(1);
    EXPECT_EQ(onceFired, 1);
    EXPECT_FALSE(once->isActive());
    EXPECT_EQ(start.msecsTo(f.services.now()), 4000);

    once->start(4000);
    f.timers.advance(100);
    once->stop();
    f.timers.advance(0);
    once->start(4000);
    f.timers.advance(3950);
    EXPECT_EQ(onceFired, 1);
    f.timers.advance(50);
    EXPECT_EQ(onceFired, 2);
}

TEST(WindowKit, LookupFindsByIdentifierUnderARoot)
{
    QWidget root;
    root.setObjectName("root");
    auto* label = new QLabel(&root);
    label->setObjectName("notice");
    EXPECT_EQ(findById<QLabel>(&root, "notice"), label);
    EXPECT_EQ(findById(&root, "root"), &root);
    EXPECT_EQ(findById(&root, "missing"), nullptr);
    EXPECT_EQ(identifiers(&root), QList<QString>({"root", "notice"}));
}

}
