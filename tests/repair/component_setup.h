#pragma once
// A program folder, a component folder and the component archives of one test, made
// with the real 7-Zip; their digests (by md5sum) become the tool's settings.
#include "repair_context.h"
#include "repair_test_support.h"
#include "tool_types.h"

#include <QFile>

namespace repairtest {

class ComponentSetup {
public:
    ComponentSetup() {
        programFolder = qs(programDir_.path());
        componentFolder = programFolder + "/Components";
        archiveRoot = qs(archiveDir_.path());
        const QString work = qs(workDir_.path());
        ok = QFile::copy(STANDIN_COMPONENT, work + "/vc_redist.x86.exe") &&
             packArchive(archiveRoot + "/vc_redist.x86.exe.7z", work, {"vc_redist.x86.exe"});
        for (const char* dll : {"D3Dcompiler_47", "D3DX9_43", "xinput1_3"}) {
            const QString name = QString::fromLatin1(dll) + ".dll";
            ok = ok && writeFile(work + "/" + name, dllContent(name)) &&
                 packArchive(archiveRoot + "/" + dll + ".7z", work, {name});
        }
        for (bool cpu64 : {true, false}) {
            const QString name = tollis::dependencyFor(InstalledToolType::KBPatch, cpu64).fileName;
            ok = ok && QFile::copy(STANDIN_COMPONENT, archiveRoot + "/" + name);
        }

        tollis::RepairContext& ctx = tollis::context();
        ctx = tollis::RepairContext();
        ctx.programFolder = programFolder;
        ctx.settings = tollis::readRepairSettings(programFolder);
        ctx.settings.componentFolder = componentFolder;
        ctx.settings.vcRuntimeDigest = md5sum(archiveRoot + "/vc_redist.x86.exe.7z");
        ctx.settings.d3dCompilerDigest = md5sum(archiveRoot + "/D3Dcompiler_47.7z");
        ctx.settings.d3dx9Digest = md5sum(archiveRoot + "/D3DX9_43.7z");
        ctx.settings.xinputDigest = md5sum(archiveRoot + "/xinput1_3.7z");
        ctx.settings.updateX64Digest =
            md5sum(archiveRoot + "/" + tollis::dependencyFor(InstalledToolType::KBPatch, true).fileName);
        ctx.settings.updateX86Digest =
            md5sum(archiveRoot + "/" + tollis::dependencyFor(InstalledToolType::KBPatch, false).fileName);
        // Short waits: the page's pauses and the stall limits only lengthen the run.
        // A stall limit is how long a transfer may go without progress on an idle
        // machine, so it stretches with the machine's load as the tests' waits do.
        ctx.limits.pageDelayMs = 100;
        ctx.limits.downloadStallMs = testsupport::scaledBoundMs(std::chrono::milliseconds(1500));
        ctx.limits.uploadStallMs = testsupport::scaledBoundMs(std::chrono::milliseconds(1500));
        ok = ok && ctx.settings.vcRuntimeDigest.size() == 32;
    }

    static QByteArray dllContent(const QString& name) { return "library " + name.toUtf8() + " for the test\n"; }
    QString systemFolder() const { return tollis::systemFolder(tollis::context()); }

    QString programFolder;
    QString componentFolder;
    QString archiveRoot;
    bool ok = false;

private:
    testsupport::TempDir programDir_;
    testsupport::TempDir archiveDir_;
    testsupport::TempDir workDir_;
};

} // namespace repairtest
