#pragma once

#include <QString>

namespace taviro {

// The folder where Taviro keeps what must outlive a crash: copies of pages whose
// save was cut short, and the text of pages not yet saved.
// $XDG_STATE_HOME/taviro, or ~/.local/state/taviro when that is not set. The
// folder is made (mode 0700, since it holds the user's pages) on first use;
// returns an empty string when it cannot be made.
QString stateFolder();

// A sub-folder of it, made on demand in the same way.
QString stateFolder(const QString& sub);

} // namespace taviro
