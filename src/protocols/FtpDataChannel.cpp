/*
 * Picks the kind of data channel: passive when `passive` is set, active otherwise, each given
 * `tls`.
 */
#include "FtpDataChannel.h"

#include "FtpActive.h"
#include "FtpPassive.h"

namespace taviro {

std::unique_ptr<FtpDataChannel> makeDataChannel(bool passive, bool tls) {
    if (passive)
        return std::make_unique<FtpPassiveChannel>(tls);
    return std::make_unique<FtpActiveChannel>(tls);
}

} // namespace taviro
