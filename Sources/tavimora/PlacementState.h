#pragma once

#include "Support/Result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tavimora {

// The placement-state report written to the --state path: screen by screen, what is shown and exactly
// how it is placed, for scripts and tests that compare it with the screens. The application never
// reads it back.
struct PlacementState
{
    struct Transition
    {
        struct Layer
        {
            double opacity = 1.0;
            std::array<double, 4> clip{};                      // x, y, width, height
            std::array<double, 6> transform{1, 0, 0, 1, 0, 0}; // m11, m12, m21, m22, m31, m32

            bool operator==(const Layer&) const = default;
            QJsonObject toJson() const;
            static Result<Layer> fromJson(const QJsonValue& value);
        };

        QString effect;
        double progress = 0; // the hold position when held, else the progress; not clamped
        Layer outgoing;
        Layer incoming;
        QString outgoingFile;
        std::array<double, 4> outgoingDestination{};
        std::array<double, 4> outgoingSourceCrop{0, 0, 1, 1};
        std::array<bool, 2> outgoingMirror{};

        bool operator==(const Transition&) const = default;
        QJsonObject toJson() const;
        static Result<Transition> fromJson(const QJsonValue& value);
    };

    struct Screen
    {
        quint32 displayID = 0;
        std::array<qint64, 2> surface{}; // width, height
        std::array<qint64, 2> content{}; // width, height
        QString fit = QStringLiteral("fill");
        std::array<double, 4> destination{};          // 0, 0, 0, 0 without a placement
        std::array<double, 4> sourceCrop{0, 0, 1, 1}; // 0, 0, 1, 1 without a placement
        bool distorts = false;
        std::array<bool, 2> mirror{}; // horizontal, vertical
        qint64 windowNumber = 0;
        std::optional<QString> file;
        std::optional<Transition> transition;

        bool operator==(const Screen&) const = default;
        QJsonObject toJson() const;
        static Result<Screen> fromJson(const QJsonValue& value);
    };

    QDateTime startedAt; // when the report was made, just before writing
    QList<Screen> screens;

    bool operator==(const PlacementState&) const = default;
    QJsonObject toJson() const;
    // Every key but "file" and "transition" is required.
    static Result<PlacementState> fromJson(const QJsonValue& value);

    // Writes the report pretty-printed with sorted keys, atomically, creating the folders above it.
    // Returns an empty text on success, else what failed; an earlier file is then left as it was.
    QString write(const QString& path) const;
};

}
