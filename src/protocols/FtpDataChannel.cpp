#include "FtpDataChannel.h"

#include "FtpActive.h"
#include "FtpPassive.h"

namespace taviro {

std::unique_ptr<FtpDataChannel> makeDataChannel(bool passive) {
    if (passive)
        return std::make_unique<FtpPassiveChannel>();
    return std::make_unique<FtpActiveChannel>();
}

} // namespace taviro
