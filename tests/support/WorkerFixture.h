#pragma once
// A document with a recording view and a scripted front end, a scratch temporary folder
// for the settings, and small helpers to build archives and look at what a worker wrote.

#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/Workers.h"
#include "support/RecordingUiPort.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedFrontend.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldor::test {

FixtureEntry FileEntry(const std::string& name, const std::string& data);
FixtureEntry FolderEntry(const std::string& name);

// The bytes of a finished archive with the stored data of one entry changed, so that it no
// longer matches its CRC.
std::vector<std::uint8_t> WithFlippedByte(std::vector<std::uint8_t> bytes, const std::string& inData);

// Changes one byte in the middle of the stored data of each named entry of the archive file
// (found through its local header, as Python's zipfile finds it), so that each fails its test.
void DamageEntryData(const std::string& archive, const std::vector<std::string>& names);

// Runs `unzip -t` (with the password when given) and Python's testzip on an archive; empty
// when both pass, else what they said.
std::string PeerTestProblems(const std::string& archive, const std::string& password = {});

// Entry names as Python's zipfile lists them, in directory order.
std::vector<std::string> PeerNames(const std::string& archive);

// One member's bytes as Python's zipfile reads them (CRC checked), by position in the
// directory; "<error>" when it cannot be read.
std::string PeerRead(const std::string& archive, int position, const std::string& password = {});

// True when the member at that position is stored encrypted (flag bit 0).
bool PeerEncrypted(const std::string& archive, int position);

class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string WriteArchive(const std::string& name, const std::vector<FixtureEntry>& entries);
    std::vector<UiCall> ViewIds() const { return ui.ViewCalls(); }
    // The posted report texts.
    std::vector<std::string> ReportTexts() const;
    // A repair's cache folder in the temporary folder (the first, when there are more); a
    // name that does not exist when there is none.
    std::string RepairCacheFolder() const;

    ScratchFolder scratch; // the temporary folder of the settings
    TempDir dir;           // archives and destinations
    ScriptedFrontend fe;
    RecordingUiPort ui;
    CZipDoc doc{fe};
};

} // namespace keldor::test
