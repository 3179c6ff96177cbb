#pragma once

#include <optional>
#include <QString>

namespace taviro {

// An FTP site the user asked the dialog to remember: what the next Upload
// command's dialog starts with. The password is not part of it: it goes to the
// desktop's secret store alone (FtpSitePasswordKey), never to the settings file.
struct FtpSite {
    QString host;
    QString port;
    QString login;
    QString directory;
    QString remoteName;
    QString protocol; // the Protocol box's text: "FTP" or "FTP over TLS"
    bool passive = false;

    // Kept in the user's settings, replacing any site kept before.
    void remember() const;
    // The site kept in the user's settings, if the user asked for one.
    static std::optional<FtpSite> remembered();
    // Drops the kept site, and its password from the secret store.
    static void forget();

    // Where the site's password is kept in the secret store.
    QString passwordKey() const;
};

} // namespace taviro
