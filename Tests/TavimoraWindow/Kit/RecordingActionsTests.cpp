#include "RecordingActions.h"

#include "Model/AppModel.h"

#include <gtest/gtest.h>

namespace tavimora::test {

// The pages act through the model's weak actions: the kit's recorder must be reachable that way and
// must keep every argument as given.
TEST(WindowKit, RecorderIsReachedThroughTheModelAndKeepsArguments)
{
    AppModel model;
    RecordingActions actions;
    model.setActions(&actions);
    ASSERT_EQ(model.actions(), &actions);

    model.actions()->importFiles({"/a.png", "/b.png"});
    model.actions()->setSharpness(std::optional<double>(0.5), "item");
    actions.savePlaylistAnswer = false;
    EXPECT_FALSE(model.actions()->savePlaylist(Playlist{}, std::nullopt));

    EXPECT_EQ(actions.names(), QStringList({"importFiles", "setSharpness", "savePlaylist"}));
    EXPECT_EQ(actions.calls[0].arg<QList<QString>>(0), QList<QString>({"/a.png", "/b.png"}));
    EXPECT_EQ(actions.calls[1].arg<std::optional<double>>(0), 0.5);
    EXPECT_EQ(actions.calls[1].arg<QString>(1), "item");
}

}
