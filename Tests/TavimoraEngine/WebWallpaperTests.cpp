#include "WebTestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;
using tavimora::webtest::Stage;
using tavimora::webtest::waitFor;

TEST(WebWallpaper, LoadsTheEntryPageThroughTheSchemeWithThePolicy)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><html><head><title>first</title></head><body style='background:red'>"
                              "<script>document.title = document.compatMode + ' ' + "
                              "document.querySelector('meta').getAttribute('http-equiv')</script></body></html>");
    ASSERT_TRUE(stage.open()) << stage.notes.join("\n").toStdString();
    EXPECT_TRUE(stage.waitForTitle("CSS1Compat Content-Security-Policy")) << stage.title().toStdString();
    EXPECT_EQ(stage.page->requestsSeen(), 1);
    EXPECT_EQ(stage.page->cspDocumentsServed(), 1);
    for (auto& n : stage.notes)
        std::cerr << n.toStdString() << "\n";
}
