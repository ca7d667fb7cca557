#include "headless/JsonEventWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "platform/clock/WallClock.h"

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text that may not be known: null when empty.
QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue() : QJsonValue(Text(text));
}

// A count that may not be known: null when negative.
QJsonValue CountOrNull(int64_t n) {
    return n < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(n));
}

}  // namespace

void CJsonEventWriter::Emit(const QJsonObject& fields) {
    QJsonObject event = fields;
    event.insert("t_ms", static_cast<qint64>(m_msSinceStart ? m_msSinceStart() : 0));
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    m_out.Write(std::string_view(line.constData(), static_cast<size_t>(line.size())));
}

void CJsonEventWriter::Port(int comNumber, const std::string& device,
                            const std::string& description) {
    Emit({{"event", "port"},
          {"com", comNumber},
          {"device", Text(device)},
          {"description", Text(description)}});
}

void CJsonEventWriter::Waiting(std::optional<uint32_t> timeoutMs) {
    QJsonObject event{{"event", "waiting"}};
    if (timeoutMs)
        event.insert("timeout_ms", static_cast<qint64>(*timeoutMs));
    Emit(event);
}

void CJsonEventWriter::BootLoader(const std::string& version) {
    Emit({{"event", "bootloader"}, {"version", Text(version)}});
}

void CJsonEventWriter::Page(int k, int n, int resends) {
    Emit({{"event", "page"}, {"k", k}, {"n", n}, {"resends", resends}});
}

void CJsonEventWriter::MessageBox(const std::string& caption, const std::string& text) {
    Emit({{"event", "message"}, {"caption", Text(caption)}, {"text", Text(text)}});
}

void CJsonEventWriter::Status(const std::string& text) {
    Emit({{"event", "status"}, {"text", Text(text)}});
}

void CJsonEventWriter::Note(const std::string& text) {
    Emit({{"event", "note"}, {"text", Text(text)}});
}

void CJsonEventWriter::Result(const CRunRecord& r) {
    const CRunRecord::Firmware& f = r.firmware;
    Emit({{"event", "result"},
          {"outcome", Text(r.outcome)},
          {"exit_status", r.exitStatus},
          {"reason", RunReasonName(r.reason)},
          {"retry", RunRetryName(r.Retry())},
          {"program_version", Text(r.programVersion)},
          {"device", TextOrNull(r.device)},
          {"device_resolved", TextOrNull(r.deviceResolved)},
          {"com", r.com > 0 ? QJsonValue(r.com) : QJsonValue()},
          {"firmware", QJsonObject{{"version", TextOrNull(f.version)},
                                   {"file", TextOrNull(f.file)},
                                   {"bytes", CountOrNull(f.bytes)},
                                   {"sha256", TextOrNull(f.sha256)},
                                   {"expected_sha256", TextOrNull(f.expectedSha256)}}},
          {"bootloader", r.bootLoader ? QJsonValue(Text(*r.bootLoader)) : QJsonValue()},
          {"pages_total", CountOrNull(r.pagesTotal)},
          {"pages_sent", r.pagesSent},
          {"resends", r.resends},
          {"started", Text(plat::IsoUtc(r.StartedUtcMs()))},
          {"ended", Text(plat::IsoUtc(r.EndedUtcMs()))},
          {"elapsed_ms", static_cast<qint64>(r.elapsedMs)}});
}

void CJsonEventWriter::ListedPort(int comNumber, const std::string& device,
                                  const std::string& description, const std::string& usbId) {
    QJsonObject event{{"event", "port"},
                      {"com", comNumber},
                      {"device", Text(device)},
                      {"description", Text(description)}};
    if (!usbId.empty())
        event.insert("usb_id", Text(usbId));
    Emit(event);
}
