// libFuzzer target: the HTTP answer parser, the address split and the
// resolution of a Location must take any bytes without crashing, without
// keeping more than their limits (what is kept counts, not only what came),
// and the parser must reach the same verdict however the bytes are cut into
// pieces. No request they lead to may hold a line of its own.
#include "Exceptions.h"
#include "HttpAddress.h"
#include "HttpAnswer.h"

#include <cstdint>
#include <cstdlib>
#include <QString>

using namespace taviro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Small limits, so the fuzzer reaches them.
    HttpAnswerParser whole(64, 4096);
    whole.feed(bytes);
    HttpAnswerParser pieces(64, 4096);
    // The first byte chooses the piece size.
    const qsizetype step = size ? 1 + data[0] % 13 : 1;
    for (qsizetype i = 0; i < bytes.size(); i += step)
        pieces.feed(bytes.sliced(i, std::min(step, bytes.size() - i)));
    if (whole.phase() != pieces.phase() || whole.status() != pieces.status() ||
        whole.header() != pieces.header() || whole.cookie() != pieces.cookie() ||
        whole.location() != pieces.location() || whole.body() != pieces.body())
        std::abort();
    if (whole.bytesReceived() > 4096 || whole.header().size() > 4096)
        std::abort();

    // Exactly one empty line, at the end, and no CR or LF but the line ends:
    // nothing from the input writes lines of its own.
    const auto checkRequest = [&](const HttpAddress& a) {
        if (a.port < 1 || a.port > 65535 || !a.path.startsWith(QLatin1Char('/')))
            std::abort();
        const QByteArray request = HttpRequestBytes(a, whole.cookie());
        if (request.indexOf("\r\n\r\n") != request.size() - 4)
            std::abort();
        if (request.count('\n') != request.count("\r\n") ||
            request.count('\r') != request.count('\n'))
            std::abort();
    };
    const QString address = QString::fromLatin1(bytes.first(std::min<qsizetype>(size, 512)));
    try {
        checkRequest(SplitHttpAddress(address));
    } catch (const Exception&) {
    }
    try {
        const HttpAddress from{QStringLiteral("h"), 80, QStringLiteral("/dir/a.htm?q")};
        checkRequest(ResolveLocation(from, QString::fromUtf8(whole.location())));
    } catch (const Exception&) {
    }
    return 0;
}
