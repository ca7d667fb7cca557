/*
 * Turns the events of a headless run into compact JSON lines on the output sink. Each event method
 * builds one object named by "event" and hands it to Emit. Emit stamps "t_ms" from the run's clock
 * callback, adds the station's module number when one is set and the event carries none, and
 * writes one line. Fields the record does not know go out as JSON null: empty text, negative
 * counts, and a com number of zero or less. Summary clears the module number for its own line and
 * then restores it.
 */
#include "headless/JsonEventWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "headless/StationRecord.h"
#include "platform/clock/WallClock.h"

namespace {

// Converts as UTF-8 using the string's own length, so no terminator is relied on.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text that may not be known: null when empty.
QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue() : QJsonValue(Text(text));
}

// A count that may not be known: null when negative.
QJsonValue CountOrNull(int64_t n) {
    // For example, -1 gives null while 0 is written as 0.
    return n < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(n));
}

// The firmware as the record names it.
QJsonObject FirmwareObject(const CRunRecord::Firmware& f) {
    // An unknown part of the firmware becomes null, so the object always carries all five keys.
    return {{"version", TextOrNull(f.version)},
            {"file", TextOrNull(f.file)},
            {"bytes", CountOrNull(f.bytes)},
            {"sha256", TextOrNull(f.sha256)},
            {"expected_sha256", TextOrNull(f.expectedSha256)}};
}

}  // namespace

void CJsonEventWriter::Emit(const QJsonObject& fields) {
    QJsonObject event = fields;
    // Without a clock callback every event is stamped 0.
    event.insert("t_ms", static_cast<qint64>(m_msSinceStart ? m_msSinceStart() : 0));
    // Module 0 means there is no station module. An event that already names its module, as Result
    // does, keeps its own number rather than the current one.
    if (m_module > 0 && !event.contains("module"))
        event.insert("module", m_module);
    // Compact form puts the whole object on one line, and the added newline ends it.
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
    // With no limit the key is left out entirely instead of being set to null.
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
    QJsonObject event{{"event", "result"},
                      {"outcome", Text(r.outcome)},
                      {"exit_status", r.exitStatus},
                      {"reason", RunReasonName(r.reason)},
                      {"retry", RunRetryName(r.Retry())},
                      {"program_version", Text(r.programVersion)},
                      {"device", TextOrNull(r.device)},
                      {"device_resolved", TextOrNull(r.deviceResolved)},
                      {"com", r.com > 0 ? QJsonValue(r.com) : QJsonValue()},
                      {"firmware", FirmwareObject(r.firmware)},
                      {"bootloader", r.bootLoader ? QJsonValue(Text(*r.bootLoader)) : QJsonValue()},
                      {"pages_total", CountOrNull(r.pagesTotal)},
                      {"pages_sent", r.pagesSent},
                      {"resends", r.resends},
                      {"started", Text(plat::IsoUtc(r.StartedUtcMs()))},
                      {"ended", Text(plat::IsoUtc(r.EndedUtcMs()))},
                      {"elapsed_ms", static_cast<qint64>(r.elapsedMs)}};
    // The record's own module number is written here, and Emit then leaves it as it is.
    if (r.module > 0)
        event.insert("module", r.module);
    Emit(event);
}

void CJsonEventWriter::Summary(const CStationRecord& station) {
    // The station's exit status, reason, device, firmware and times come from its own run record,
    // not from any single module's.
    const CRunRecord& r = station.Run();
    QJsonArray modules;
    int pagesSent = 0;
    for (const CRunRecord& m : station.Modules()) {
        // Pages sent are totalled over every module: modules of 12 and 5 pages give 17.
        pagesSent += m.pagesSent;
        modules.append(QJsonObject{{"module", m.module},
                                   {"outcome", Text(m.outcome)},
                                   {"reason", RunReasonName(m.reason)},
                                   {"pages_total", CountOrNull(m.pagesTotal)},
                                   {"pages_sent", m.pagesSent},
                                   {"resends", m.resends},
                                   {"started", Text(plat::IsoUtc(m.StartedUtcMs()))},
                                   {"elapsed_ms", static_cast<qint64>(m.elapsedMs)}});
    }
    // The station's own line: never one module's.
    const int module = m_module;
    // Zeroing the module keeps Emit from stamping the last module's number onto the station's
    // summary line. The saved number is restored right after, so later events still carry it.
    m_module = 0;
    Emit({{"event", "summary"},
          {"ended_by", CStationRecord::EndedByName(station.endedBy())},
          {"exit_status", r.exitStatus},
          {"reason", RunReasonName(r.reason)},
          {"retry", RunRetryName(r.Retry())},
          {"updated", station.Updated()},
          {"failed", station.Failed()},
          {"modules", modules},
          {"pages_sent", pagesSent},
          {"program_version", Text(r.programVersion)},
          {"device", TextOrNull(r.device)},
          {"device_resolved", TextOrNull(r.deviceResolved)},
          {"com", r.com > 0 ? QJsonValue(r.com) : QJsonValue()},
          {"firmware", FirmwareObject(r.firmware)},
          {"started", Text(plat::IsoUtc(r.StartedUtcMs()))},
          {"ended", Text(plat::IsoUtc(r.EndedUtcMs()))},
          {"elapsed_ms", static_cast<qint64>(r.elapsedMs)}});
    m_module = module;
}

void CJsonEventWriter::ListedPort(int comNumber, const std::string& device,
                                  const std::string& description, const std::string& usbId) {
    QJsonObject event{{"event", "port"},
                      {"com", comNumber},
                      {"device", Text(device)},
                      {"description", Text(description)}};
    // The "usb_id" key is omitted when no USB id is known.
    if (!usbId.empty())
        event.insert("usb_id", Text(usbId));
    Emit(event);
}
