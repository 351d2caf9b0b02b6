#pragma once
// The clean-up of old files: logs, error files and reports older than the days the program
// keeps them. One rule for every folder it cleans up:
//
// - each regular file whose name matches one of the masks ("*.err"; any case) and that was
//   last written more than KeepDays days before Now is deleted, with the line
//   "[DeleteOldLog] Deleted <path>, <age> days old";
// - when even the newest regular file of the folder is older than that, it is the clock that
//   jumped ahead: nothing is deleted, and one line says so;
// - the report "N.rep" of a waiting "N.unk" or "N.err" (or one of their counted or stamped
//   names, "N_1.unk"...) stays whatever its age: it is what that file's point-of-sale
//   program and operator read;
// - the folder is listed once and each entry looked at relative to the open folder, links
//   not followed; a file is deleted only as it was looked at: holding the folder's lock (which
//   every file job holds while it writes there), it is opened without following a link, the
//   descriptor is compared with the listing's stamp, and only then is the name removed.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace fp::uOldFiles {

// Stop is asked between files; true ends the clean-up. Log gets each line and whether it is
// for the exception log (a folder that cannot be read). Spare names a file that stays
// whatever its age (a log being written).
void DeleteOldFiles(const QString& Folder, const QStringList& Masks, const QDateTime& Now, double KeepDays,
                    const std::function<bool()>& Stop, const std::function<void(const QString&, bool)>& Log,
                    const std::function<bool(const QString& name)>& Spare = {});

}  // namespace fp::uOldFiles
