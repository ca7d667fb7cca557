/*
 * Decodes the whole string statelessly as UTF-8. On any invalid sequence it decodes all of it as
 * Latin-1, so the result never mixes the two.
 */
#include "platform/dialog/DialogText_qt.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace plat {

QString DecodeDialogText(const std::string& text) {
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(bytes);
}

}  // namespace plat
