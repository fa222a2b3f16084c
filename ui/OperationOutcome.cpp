/*
 * Builds the English sentences for work that is about to be stopped, was stopped or has finished.
 * Each text is chosen by the kind in RunningWork, and an empty string means there is nothing to
 * say. Counts pass through CountText and the two local helpers, so grouping and plurals agree in
 * all the messages.
 */
#include "ui/OperationOutcome.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

QString Files(long long count)
{
    return count == 1 ? QStringLiteral("1 file") : CountText(count) + QStringLiteral(" files");
}

// Of(3, 10) gives "3 of 10 files"; with an unknown total, Of(3, 0) gives just "3 files".
QString Of(int done, int files)
{
    return files > 0 ? QStringLiteral("%1 of %2").arg(CountText(done), Files(files)) : Files(done);
}

} // namespace

QString CountText(long long count)
{
    // The locale is fixed so that 14941 reads "14,941" whatever the system's own settings are, in
    // keeping with the English text around it.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

QString StopQuestion(const RunningWork& work, bool exiting)
{
    QString what;
    switch (work.kind) {
    case RunningWork::Kind::None:
        return {};
    case RunningWork::Kind::Extract:
        what = QStringLiteral("Keldor is extracting files from the Zip File");
        break;
    case RunningWork::Kind::Test:
        what = QStringLiteral("Keldor is testing the Zip File");
        break;
    case RunningWork::Kind::Repair:
        what = QStringLiteral("Keldor is repairing the Zip File");
        break;
    case RunningWork::Kind::Add:
        what = QStringLiteral("Keldor is adding files to the Zip File");
        break;
    case RunningWork::Kind::Remove:
        what = QStringLiteral("Keldor is removing files from the Zip File");
        break;
    }
    return what + (exiting ? QStringLiteral(".\n\nStop it and exit?") : QStringLiteral(".\n\nStop it and close the Zip File?"));
}

QString StoppedText(const RunningWork& work, int done)
{
    const QString folder = QDir::toNativeSeparators(work.folder);
    switch (work.kind) {
    case RunningWork::Kind::None:
        return {};
    case RunningWork::Kind::Extract:
        // Both values go into one arg() call: chained calls would replace a "%1" that happened to
        // stand in the first inserted text.
        return QStringLiteral("Extraction stopped: %1 extracted to %2.").arg(Of(done, work.files), folder);
    case RunningWork::Kind::Test:
        return QStringLiteral("Test stopped: %1 tested.").arg(Of(done, work.files));
    case RunningWork::Kind::Repair:
        return QStringLiteral("Repair stopped after %1; %2 holds the files repaired so far.")
            .arg(Of(done, work.files), folder);
    case RunningWork::Kind::Add:
        return QStringLiteral("Adding stopped.");
    case RunningWork::Kind::Remove:
        return QStringLiteral("Removing stopped.");
    }
    return {};
}

QString FinishedText(const RunningWork& work, int done)
{
    if (work.kind == RunningWork::Kind::Extract)
        return QStringLiteral("%1 extracted to %2").arg(Files(done), QDir::toNativeSeparators(work.folder));
    // A repair is announced only if its target exists as a file at this moment; otherwise the text
    // stays empty. The count in done plays no part here.
    if (work.kind == RunningWork::Kind::Repair && QFileInfo(work.folder).isFile())
        return QStringLiteral("The repaired copy was saved as %1").arg(QDir::toNativeSeparators(work.folder));
    return {};
}
