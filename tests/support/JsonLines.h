#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <string>
#include <vector>

// A --json stream parsed line by line. Every line must be one JSON object, and the stream
// must end with a line feed; anything else is a test failure naming the line.
inline std::vector<QJsonObject> ParseJsonLines(const std::string& stream) {
    std::vector<QJsonObject> events;
    size_t start = 0;
    for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray(stream.data() + start, static_cast<qsizetype>(end - start)), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << stream.substr(start, end - start);
        EXPECT_TRUE(doc.isObject()) << stream.substr(start, end - start);
        events.push_back(doc.object());
    }
    EXPECT_EQ(start, stream.size()) << "a last line without its line feed";
    return events;
}
