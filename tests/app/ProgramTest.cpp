// The batmon program itself: its command line answers without a display, and batmond's
// configuration file, read for the broker settings, is judged the way batmond judges it.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/common/ProgramRun.h"
#include "tests/common/WaitFor.h"

using testsupport::ExpectRefusedWithOneLine;
using testsupport::RunWithoutDisplay;

namespace {

const QString kBatmon = QStringLiteral(BATMON_PATH);

QString WriteFile(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath(QStringLiteral("batmond.conf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

TEST(BatmonProgram, answersItsCommandLineWithoutADisplay) {
    testsupport::ExpectStandardCommandLine(kBatmon, QStringLiteral("batmon"));
    ExpectRefusedWithOneLine(
        RunWithoutDisplay(kBatmon, {QStringLiteral("--restore-hours"), QStringLiteral("-1")}),
        QStringLiteral("batmon: --restore-hours and --keep-days take"));
}

TEST(BatmonProgram, refusesBrokerSettingsThatCouldNeverWorkBeforeItOpensAWindow) {
    const QTemporaryDir dir;
    const QStringList config{QStringLiteral("--config"), dir.filePath(QStringLiteral("x.conf"))};
    ExpectRefusedWithOneLine(RunWithoutDisplay(kBatmon, config),
                             QStringLiteral("batmon: cannot read the configuration file %1: No "
                                            "such file or directory")
                                 .arg(config[1]));
    const struct {
        QByteArray text;
        const char* cause;
    } refused[] = {
        {"mqtt = mqtt://batmon:secret@broker\n", ":1: mqtt: a broker URL carries no login"},
        {"mqtt = mqtts://broker\nca_file = /nonexistent\n",
         ":2: ca_file: the CA file /nonexistent does not exist"},
        {"mqtt = mqtt://broker\nsite = room;1 #east\n", ":2: the value of 'site' has a ';'"},
    };
    for (const auto& r : refused) {
        const QString file = WriteFile(dir, r.text);
        ExpectRefusedWithOneLine(RunWithoutDisplay(kBatmon, {QStringLiteral("--config"), file}),
                                 QStringLiteral("batmon: ") + file + QString::fromUtf8(r.cause));
    }
}

// A key of batmond's file that neither program knows is reported; the window, which reads the
// file for its broker settings only, opens anyway.
TEST(BatmonProgram, reportsAnUnknownKeyOfBatmondsFileAndOpensAnyway) {
    const QTemporaryDir dir;
    const QString file = WriteFile(dir, "port = /dev/ttyUSB0\nkeepdays = 30\n");
    QProcess batmon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    batmon.setProcessEnvironment(environment);
    batmon.start(kBatmon, {QStringLiteral("--config"), file, QStringLiteral("--data-dir"),
                           dir.filePath(QStringLiteral("data"))});
    QString err;
    const QString expected = QStringLiteral("batmon: %1:2: unknown key 'keepdays'\n").arg(file);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            err += QString::fromUtf8(batmon.readAllStandardError());
            return err.contains(expected);
        },
        std::chrono::seconds(20 * testsupport::kSlowdown)))
        << err.toStdString();
    EXPECT_TRUE(testsupport::HoldsFor([&] { return batmon.state() == QProcess::Running; },
                                      std::chrono::milliseconds(500)));
    batmon.terminate();
    EXPECT_TRUE(batmon.waitForFinished(10000 * testsupport::kSlowdown));
}

}  // namespace
