#include "headless/JsonEventWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void CJsonEventWriter::Emit(const QJsonObject& event) {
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

void CJsonEventWriter::Result(const std::string& outcome, int exitStatus, RunReason reason,
                              int pagesSent, uint32_t elapsedMs) {
    Emit({{"event", "result"},
          {"outcome", Text(outcome)},
          {"exit_status", exitStatus},
          {"reason", RunReasonName(reason)},
          {"pages_sent", pagesSent},
          {"elapsed_ms", static_cast<qint64>(elapsedMs)}});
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
