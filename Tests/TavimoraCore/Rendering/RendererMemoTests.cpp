/*
 * Stores a renderer name together with a description of the graphics stack and expects it back
 * only when the same stack is presented again. A table of other stacks and damaged bytes must then
 * give no answer at all, so that a stale or broken memo is never taken for a renderer name.
 */
#include "Rendering/RendererMemo.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(RendererMemo, AnswersOnlyForTheStackItWasWrittenOn)
{
    const QString stack =
        QStringLiteral("display :0 The X.Org Foundation 12101007|DRI3+|card0 0x8086:0x46a6 i915");
    const QByteArray memo = RendererMemo::remember(stack, QStringLiteral("Mesa Intel(R) Graphics (ADL GT2)"));
    EXPECT_EQ(RendererMemo::recall(memo, stack), QStringLiteral("Mesa Intel(R) Graphics (ADL GT2)"));

    struct Case
    {
        const char* what;
        QByteArray bytes;
        QString stack;
    };
    // The hand-built JSON rows carry the matching stack, so the refusal can come only from the
    // renderer field. The stack text has no quotes or backslashes, which lets it be pasted in
    // unescaped.
    const Case cases[] = {
        {"another GPU", memo,
         QStringLiteral("display :0 The X.Org Foundation 12101007|DRI3+|card0 0x10de:0x2684 nvidia")},
        {"no stack read (no display)", memo, QString()},
        {"an empty file", QByteArray(), stack},
        {"not JSON", QByteArray("llvmpipe"), stack},
        {"a JSON array", QByteArray("[\"x\"]"), stack},
        {"cut short", memo.left(memo.size() / 2), stack},
        {"no renderer", QByteArray("{\"stack\":\"") + stack.toUtf8() + "\"}", stack},
        {"a blank renderer", RendererMemo::remember(stack, QStringLiteral("  ")), stack},
        {"a renderer that is no text", QByteArray("{\"stack\":\"") + stack.toUtf8() + "\",\"renderer\":7}",
         stack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RendererMemo::recall(c.bytes, c.stack), std::nullopt) << c.what;
}
