#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "battery/Status.h"
#include "store/DataDir.h"
#include "store/HistoryReader.h"
#include "tests/collector/CollectorHarness.h"
#include "tests/common/ProgramRun.h"
#include "tests/common/WaitFor.h"
#include "tests/servers/MosquittoServer.h"
#include "tests/servers/PostgresCluster.h"
#include "tests/service/BatmondHarness.h"
#include "tests/service/PromText.h"

using namespace servicetest;
using testsupport::kSlowdown;
using testsupport::WaitUntil;

namespace {

constexpr auto kLong = std::chrono::seconds(30 * kSlowdown);

std::size_t StoredTotal(const QString& dataDir) {
    std::size_t total = 0;
    for (const auto& [battery, readings] : StoredByBattery(dataDir)) total += readings.size();
    return total;
}

// After the bus went away the last held readings are released within a slot or two.
void SettleStore(const QString& dataDir) {
    for (int i = 0; i < 10; ++i) {
        const std::size_t total = StoredTotal(dataDir);
        if (testsupport::HoldsFor([&] { return StoredTotal(dataDir) == total; },
                                  std::chrono::milliseconds(1000)))
            return;
    }
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// When the poll cycles after `afterUs` (wall clock, microseconds) began: the first request of
// each, as the simulator received it.
std::vector<qint64> CycleStarts(const SimProcess& sim, qint64 afterUs) {
    std::vector<qint64> starts;
    for (const SimLogEntry& e : sim.ReadLog())
        if (e.dir == QStringLiteral("rx") && e.tUs > afterUs && e.device == 0xA0 &&
            e.registerAddress == 0x80)
            starts.push_back(e.tUs);
    return starts;
}

// Waits for `count` cycles after `afterUs` and expects them `seconds` apart.
void ExpectCyclesApart(const SimProcess& sim, qint64 afterUs, double seconds, std::size_t count) {
    ASSERT_TRUE(WaitUntil([&] { return CycleStarts(sim, afterUs).size() >= count; }, kLong));
    const std::vector<qint64> starts = CycleStarts(sim, afterUs);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(double(starts[i] - starts[i - 1]) / 1e6, seconds, 0.5) << i;
}

// A broker, a subscriber on it, and the folder of one batmond.
class BatmondTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(broker_.Start(&error)) << error.toStdString();
        subscriber_ = std::make_unique<Subscriber>(broker_.Url(), site_);
        ASSERT_TRUE(subscriber_->WaitOnline());
    }
    QStringList Arguments(const QString& port) const {
        return {QStringLiteral("--port"),     port,
                QStringLiteral("--period"),   QStringLiteral("1"),
                QStringLiteral("--data-dir"), batmond_.DataDir(),
                QStringLiteral("--site"),     site_,
                QStringLiteral("--mqtt"),     broker_.Url()};
    }
    // Once the bus is gone: waits until the store takes no more readings and the subscriber has
    // as many as the store.
    bool AllPublished() {
        SettleStore(batmond_.DataDir());
        return WaitUntil(
            [&] { return subscriber_->Readings().size() >= StoredTotal(batmond_.DataDir()); },
            kLong);
    }

    QString site_ = QStringLiteral("room-1");
    testservers::MosquittoServer broker_;
    std::unique_ptr<Subscriber> subscriber_;
    BatmondProcess batmond_;
};

// The bus is missing at start, comes, is unplugged and comes back: every reading the bus answered
// reaches the broker once, in order, with the values the devices sent; /metrics shows the latest.
TEST_F(BatmondTest, PublishesExactlyWhatTheBusAnsweredThroughUnplugAndReplug) {
    const int tcpPort = testservers::FreeLoopbackPort();
    const int metricsPort = testservers::FreeLoopbackPort();
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort);
    ASSERT_TRUE(batmond_.Start(Arguments(port) << QStringLiteral("--metrics")
                                               << QStringLiteral("127.0.0.1:%1").arg(metricsPort)
                                               << QStringLiteral("--metrics-site-label")
                                               << QStringLiteral("true")));
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("cannot open port")))
        << batmond_.Log().toStdString();

    std::vector<std::vector<SimReading>> runs;
    for (int plug = 1; plug <= 2; ++plug) {
        SCOPED_TRACE(plug);
        SimProcess sim;
        ASSERT_TRUE(sim.StartTcp({}, static_cast<quint16>(tcpPort)))
            << sim.ErrorText().toStdString();
        ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port opened"), plug))
            << batmond_.Log().toStdString();
        const std::size_t before = subscriber_->Readings().size();
        ASSERT_TRUE(
            WaitUntil([&] { return subscriber_->Readings().size() >= before + 28; }, kLong));
        sim.Kill();  // unplugged
        ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port hung up"), plug))
            << batmond_.Log().toStdString();
        runs.push_back(SimReadings(sim.ReadLog()));
    }
    ASSERT_TRUE(AllPublished()) << batmond_.Log().toStdString();
    EXPECT_TRUE(testsupport::HoldsFor(
        [&] { return subscriber_->Readings().size() == StoredTotal(batmond_.DataDir()); },
        std::chrono::milliseconds(500)));
    const std::vector<ReadingMessage> published = subscriber_->Readings();
    EXPECT_EQ(ByBattery(published), StoredByBattery(batmond_.DataDir()));
    EXPECT_TRUE(subscriber_->Redelivered().empty());
    // Each reading carries the time it arrived, which follows the answer closely.
    std::map<BatteryKey, std::vector<qint64>> sentTimes;
    for (const auto& run : runs)
        for (const SimReading& r : run) sentTimes[{r.device, r.battery}].push_back(r.sentMs);
    std::map<BatteryKey, std::size_t> next;
    for (const ReadingMessage& m : published) {
        const BatteryKey key{m.device, m.battery};
        const std::size_t i = next[key]++;
        ASSERT_LT(i, sentTimes[key].size());
        EXPECT_NEAR(double(m.timeMs), double(sentTimes[key][i]), 1000.0 * kSlowdown);
    }

    QString error;
    const QByteArray metricsText = FetchMetrics(static_cast<quint16>(metricsPort));
    EXPECT_EQ(promtext::PromtoolFindings(metricsText), QString());
    const auto metrics = promtext::Parse(metricsText, &error);
    ASSERT_TRUE(metrics) << error.toStdString();
    std::map<BatteryKey, ReadingMessage> latest;
    for (const ReadingMessage& m : published) latest[{m.device, m.battery}] = m;
    EXPECT_EQ(latest.size(), 14u);
    for (const auto& [key, m] : latest) {
        const std::map<QString, QString> labels{{"site", site_},
                                                {"device", DeviceTopicName(m.device)},
                                                {"battery", QString::number(m.battery)}};
        EXPECT_DOUBLE_EQ(*promtext::Value(*metrics, "batmon_battery_voltage_volts", labels),
                         m.voltage);
        EXPECT_DOUBLE_EQ(*promtext::Value(*metrics, "batmon_battery_temperature_celsius", labels),
                         m.temperature);
        EXPECT_EQ(*promtext::Value(*metrics, "batmon_battery_status", labels), m.status);
        EXPECT_DOUBLE_EQ(
            *promtext::Value(*metrics, "batmon_battery_last_reading_timestamp_seconds", labels),
            m.timeMs / 1000.0);
        std::map<QString, QString> state = labels;
        state["state"] = battery::StatusKey(std::uint8_t(m.status));
        EXPECT_EQ(*promtext::Value(*metrics, "batmon_battery_state", state), 1);
    }
    // Unplugged: no port, so neither the bus nor a device is up; the store writes.
    EXPECT_EQ(*promtext::Value(*metrics, "batmon_up", {{"site", site_}}), 0);
    for (const char* device : {"A0", "A1"})
        EXPECT_EQ(*promtext::Value(*metrics, "batmon_device_up", {{"device", device}}), 0);
    EXPECT_EQ(*promtext::Value(*metrics, "batmon_store_healthy", {}), 1);
    EXPECT_EQ(*promtext::Value(*metrics, "batmon_build_info", {}), 1);
    EXPECT_EQ(*promtext::Value(*metrics, "batmon_answers_total", {}), double(published.size()));
    EXPECT_GE(*promtext::Value(*metrics, "batmon_requests_total", {}),
              double(published.size()) * 16 / 14);
    // Every answer the engine could not take is counted as damaged, lost or late.
    double uncounted = 0;
    for (const char* reason : {"crc", "lost"})
        uncounted += *promtext::Value(*metrics, "batmon_answer_errors_total", {{"reason", reason}});
    uncounted += 8 * *promtext::Value(*metrics, "batmon_answer_errors_total", {{"reason", "late"}});
    EXPECT_TRUE(TakenAsSent(ByBattery(published), runs, batmond_.Log(), std::size_t(uncounted)));

    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0)) << batmond_.Log().toStdString();
    const std::vector<QByteArray> status = subscriber_->StatusPayloads();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), kOnlinePayload);
    EXPECT_TRUE(WaitUntil([&] { return subscriber_->StatusPayloads().back() == kOfflinePayload; }));
    // One line per event, none per reading (the unplugged bus raises and clears an alarm per
    // battery, each an event of its own).
    const QStringList lines = batmond_.Log().split(u'\n', Qt::SkipEmptyParts);
    const auto otherLines = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
        return !line.contains(QStringLiteral("alarm "));
    });
    EXPECT_LT(otherLines, 20) << batmond_.Log().toStdString();
}

// The broker goes away while readings keep coming and returns: the store holds them meanwhile,
// and they all arrive, in order, none twice; afterwards nothing is left waiting in the store.
TEST_F(BatmondTest, BrokerAwayAndBackLosesAndDoublesNothing) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp()) << sim.ErrorText().toStdString();
    ASSERT_TRUE(batmond_.Start(Arguments(sim.PortPath())));
    ASSERT_TRUE(WaitUntil([&] { return subscriber_->Readings().size() >= 14; }, kLong));

    const qint64 stoppedMs = QDateTime::currentMSecsSinceEpoch();
    broker_.Stop();
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("broker connection lost")))
        << batmond_.Log().toStdString();
    const std::size_t beforeReturn = SimReadings(sim.ReadLog()).size();
    // The broker stays away while the bus answers for a minute (some twenty cycles).
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto answered = SimReadings(sim.ReadLog());
            return !answered.empty() && answered.back().sentMs - stoppedMs >= 60'000;
        },
        std::chrono::seconds(90 * kSlowdown)));
    QString error;
    ASSERT_TRUE(broker_.Start(&error)) << error.toStdString();
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("broker connected"), 2))
        << batmond_.Log().toStdString();
    ASSERT_TRUE(
        WaitUntil([&] { return subscriber_->Readings().size() >= beforeReturn + 14; }, kLong));

    sim.Kill();
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port hung up")))
        << batmond_.Log().toStdString();
    const auto sent = SimReadings(sim.ReadLog());
    ASSERT_TRUE(AllPublished()) << batmond_.Log().toStdString();
    EXPECT_TRUE(testsupport::HoldsFor(
        [&] { return subscriber_->Readings().size() == StoredTotal(batmond_.DataDir()); },
        std::chrono::milliseconds(500)));
    EXPECT_EQ(ByBattery(subscriber_->Readings()), StoredByBattery(batmond_.DataDir()));
    // A loaded machine may split or delay an answer, which costs its reading; the engine's own
    // tests pin those rules down. Here: nothing added, doubled or reordered, next to nothing lost.
    EXPECT_TRUE(
        TakenAsSent(ByBattery(subscriber_->Readings()), {sent}, batmond_.Log(), sent.size() / 20));
    // In the order they were taken.
    const auto readings = subscriber_->Readings();
    for (std::size_t i = 1; i < readings.size(); ++i)
        EXPECT_LE(readings[i - 1].timeMs, readings[i].timeMs) << i;
    // Only a message on its way when the broker went down may come twice; what waited in the
    // store while it was away comes once.
    for (const ReadingMessage& again : subscriber_->Redelivered())
        EXPECT_LT(again.timeMs, stoppedMs) << again.device << '/' << again.battery;

    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0));
    store::HistoryReader reader(store::HistoryFilePath(batmond_.DataDir()));
    ASSERT_TRUE(reader.IsOpen());
    const auto waiting = reader.ReadOutbox(0, 10);
    ASSERT_TRUE(waiting.has_value()) << reader.ErrorText().toStdString();
    for (const store::OutboxEntry& e : waiting->entries)
        ADD_FAILURE() << "left in the outbox: " << std::hex << int(e.reading.device) << std::dec
                      << '/' << int(e.reading.battery) << " @" << e.reading.tMs << " seq " << e.seq;
}

// SIGHUP re-reads the configuration file (a broken one leaves the running settings alone);
// SIGTERM ends the service with status 0 after its last write.
TEST_F(BatmondTest, HangupRereadsTheFileAndTerminateExitsCleanly) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp()) << sim.ErrorText().toStdString();
    const QString config = batmond_.Folder() + QStringLiteral("/batmond.conf");
    const auto writeConfig = [&](const QByteArray& text) {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    writeConfig("port = " + sim.PortPath().toUtf8() + "\nperiod = 1\nsite = room-1\n");
    ASSERT_TRUE(batmond_.Start(
        {QStringLiteral("--config"), config, QStringLiteral("--data-dir"), batmond_.DataDir()}));
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port opened"))) << batmond_.Log().toStdString();

    writeConfig("port = " + sim.PortPath().toUtf8() + "\nperiod = 3\nsite = room-1\n");
    ASSERT_GT(batmond_.Pid(), 0);
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("period 3 s"))) << batmond_.Log().toStdString();
    // A key batmond does not know is reported with its file and line; the running settings
    // stay (the period of 3 s measured below), as they do for a file that does not parse.
    writeConfig("port = " + sim.PortPath().toUtf8() + "\nperiod = 1\nkeepdays = 3\n");
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(
        QStringLiteral("configuration not re-read: %1:3: unknown key 'keepdays'").arg(config)))
        << batmond_.Log().toStdString();
    EXPECT_EQ(batmond_.Log().count(QStringLiteral("configuration re-read:")), 1);
    // Cycles now start 3 s apart.
    ExpectCyclesApart(sim, QDateTime::currentMSecsSinceEpoch() * 1000, 3.0, 3);

    writeConfig("port = x\nperiod = soon\n");
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("configuration not re-read"), 2))
        << batmond_.Log().toStdString();
    EXPECT_TRUE(batmond_.Running());
    EXPECT_TRUE(batmond_.Log().contains(
        QStringLiteral("<3>configuration not re-read: %1:2: period must be").arg(config)));

    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0)) << batmond_.Log().toStdString();
    EXPECT_TRUE(batmond_.Log().contains(QStringLiteral("stopping")));
}

// A service that stops (SIGTERM) or moves to another port (SIGHUP) closes its port on purpose:
// no battery goes "通信中断", in the store or on the broker. A device server that vanishes does
// raise it, for every battery.
TEST_F(BatmondTest, StoppingOrMovingToAnotherPortRaisesNothingButALostServerDoes) {
    SimProcess first, second;
    ASSERT_TRUE(first.StartTcp()) << first.ErrorText().toStdString();
    ASSERT_TRUE(second.StartTcp()) << second.ErrorText().toStdString();
    const QString config = batmond_.Folder() + QStringLiteral("/batmond.conf");
    const auto writeConfig = [&](const SimProcess& sim) {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("port = " + sim.PortPath().toUtf8() + "\nperiod = 1\nsite = " + site_.toUtf8() +
                   "\nmqtt = " + broker_.Url().toUtf8() + "\n");
    };
    const auto noAnswerEvents = [&] {
        std::vector<AlarmMessage> found;
        for (const auto& m : subscriber_->Messages()) {
            const auto alarm = ParseAlarm(m.topic, m.payload);
            if (alarm && alarm->kind == QStringLiteral("no_answer")) found.push_back(*alarm);
        }
        return found;
    };
    const auto storedNoAnswer = [&] {
        store::HistoryReader reader(store::HistoryFilePath(batmond_.DataDir()));
        std::size_t count = 0;
        reader.ForEachAlarm(0, std::numeric_limits<qint64>::max(),
                            [&](const alarms::AlarmEvent& e) {
                                count += e.key.kind == alarms::AlarmKind::NoAnswer;
                                return true;
                            });
        return count;
    };
    const auto readingsFlow = [&] {
        const std::size_t before = subscriber_->Readings().size();
        return WaitUntil([&] { return subscriber_->Readings().size() >= before + 28; }, kLong);
    };
    const QStringList arguments{QStringLiteral("--config"), config, QStringLiteral("--data-dir"),
                                batmond_.DataDir()};

    writeConfig(first);
    ASSERT_TRUE(batmond_.Start(arguments));
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port opened"))) << batmond_.Log().toStdString();
    ASSERT_TRUE(readingsFlow());
    writeConfig(second);
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port opened"), 2))
        << batmond_.Log().toStdString();
    ASSERT_TRUE(readingsFlow());
    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0)) << batmond_.Log().toStdString();
    EXPECT_EQ(storedNoAnswer(), 0u);
    EXPECT_TRUE(noAnswerEvents().empty());
    EXPECT_FALSE(batmond_.Log().contains(QStringLiteral("alarm raised: A0/0 no_answer")));

    // Started again on the same store: the device server goes away.
    ASSERT_TRUE(batmond_.Start(arguments));
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("port opened"), 3))
        << batmond_.Log().toStdString();
    ASSERT_TRUE(readingsFlow());
    second.Kill();
    ASSERT_TRUE(WaitUntil([&] { return noAnswerEvents().size() == 14; }, kLong))
        << batmond_.Log().toStdString();
    for (const AlarmMessage& alarm : noAnswerEvents()) {
        EXPECT_EQ(alarm.state, QStringLiteral("raised"));
        EXPECT_EQ(alarm.level, QStringLiteral("critical"));
    }
    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0)) << batmond_.Log().toStdString();
    EXPECT_EQ(storedNoAnswer(), 14u);
}

// A reload that cannot be applied in full is not applied at all: the /metrics listener, the
// period and the broker connection all stay as they were, whichever part failed.
TEST_F(BatmondTest, AFailedReloadLeavesEverythingRunningAsItWas) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp()) << sim.ErrorText().toStdString();
    const QString config = batmond_.Folder() + QStringLiteral("/batmond.conf");
    const quint16 metricsPort = quint16(testservers::FreeLoopbackPort());
    const auto writeConfig = [&](const QString& more, const QString& broker) {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("port = %1\nsite = room-1\nmqtt = %2\n%3")
                       .arg(sim.PortPath(), broker, more)
                       .toUtf8());
    };
    writeConfig(QStringLiteral("period = 1\nmetrics = 127.0.0.1:%1\n").arg(metricsPort),
                broker_.Url());
    ASSERT_TRUE(batmond_.Start(
        {QStringLiteral("--config"), config, QStringLiteral("--data-dir"), batmond_.DataDir()}));
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("broker connected")))
        << batmond_.Log().toStdString();
    ASSERT_FALSE(FetchMetrics(metricsPort).isEmpty());

    // A metrics address some other program holds, with a new period.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    writeConfig(QStringLiteral("period = 5\nmetrics = 127.0.0.1:%1\n").arg(other.serverPort()),
                broker_.Url());
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(
        QStringLiteral("<3>configuration not re-read: cannot serve /metrics on 127.0.0.1:%1")
            .arg(other.serverPort())))
        << batmond_.Log().toStdString();
    // Broker settings that can never connect: a CA "file" that holds no certificate.
    writeConfig(QStringLiteral("period = 5\nmetrics = 127.0.0.1:%1\nca_file = %2\n")
                    .arg(metricsPort)
                    .arg(config),
                QStringLiteral("mqtts://127.0.0.1:%1").arg(broker_.Port()));
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(
        QStringLiteral("<3>configuration not re-read: TLS: the CA file %1 holds no certificate")
            .arg(config)))
        << batmond_.Log().toStdString();

    const qint64 afterUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const std::size_t published = subscriber_->Readings().size();
    // At a period of 1 s a cycle starts on the first period after its sixteen paced requests:
    // every 3 s. The 5 s of the reloads that failed are not in force.
    ExpectCyclesApart(sim, afterUs, 3.0, 4);
    EXPECT_FALSE(FetchMetrics(metricsPort).isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return subscriber_->Readings().size() >= published + 14; }, kLong));
    EXPECT_EQ(subscriber_->StatusPayloads(), std::vector<QByteArray>{kOnlinePayload});
    EXPECT_EQ(batmond_.Log().count(QStringLiteral("broker connected")), 1);
    EXPECT_FALSE(batmond_.Log().contains(QStringLiteral("configuration re-read")));

    // The same reload on a free address is applied in full: the old listener goes.
    const quint16 newPort = quint16(testservers::FreeLoopbackPort());
    writeConfig(QStringLiteral("period = 5\nmetrics = 127.0.0.1:%1\n").arg(newPort), broker_.Url());
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("configuration re-read")))
        << batmond_.Log().toStdString();
    EXPECT_FALSE(FetchMetrics(newPort).isEmpty());
    EXPECT_FALSE(testservers::AcceptsConnections(metricsPort));
    ExpectCyclesApart(sim, QDateTime::currentMSecsSinceEpoch() * 1000, 5.0, 3);

    // The same port under another name: the new listener can only take it from the old one.
    writeConfig(QStringLiteral("period = 5\nmetrics = localhost:%1\n").arg(newPort), broker_.Url());
    kill(batmond_.Pid(), SIGHUP);
    ASSERT_TRUE(batmond_.WaitForLog(QStringLiteral("configuration re-read"), 2))
        << batmond_.Log().toStdString();
    EXPECT_FALSE(FetchMetrics(newPort).isEmpty());
    EXPECT_TRUE(ExitedWith(batmond_.Stop(SIGTERM), 0));
}

// A broker whose TLS handshake fails is named in the log with the cause, once while the cause
// stays the same, however often batmond tries again.
TEST(BatmondTls, RefusedHandshakesAreLoggedOnceWithTheirCause) {
    testservers::MosquittoServer broker;
    QString error;
    ASSERT_TRUE(broker.EnableTls(&error)) << error.toStdString();
    ASSERT_TRUE(broker.Start(&error)) << error.toStdString();
    struct Case {
        QString url;
        QStringList caFile;
        QString line;
    };
    const Case cases[] = {
        {broker.TlsUrl(),
         {},
         QStringLiteral("<4>broker connection lost: TLS: certificate verify failed: unknown CA (")},
        {QStringLiteral("mqtts://localhost:%1").arg(broker.TlsPort()),
         {QStringLiteral("--ca-file"), broker.CaFile()},
         QStringLiteral(
             "<4>broker connection lost: TLS: certificate verify failed: wrong host name "
             "(the broker's certificate is not for localhost)")},
        {QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.Port()),
         {QStringLiteral("--ca-file"), broker.CaFile()},
         QStringLiteral("<4>broker connection lost: TLS: unexpected eof while reading (is the "
                        "broker's port a TLS listener?)")}};
    std::vector<std::unique_ptr<BatmondProcess>> batmonds;
    for (const Case& c : cases) {
        batmonds.push_back(std::make_unique<BatmondProcess>());
        BatmondProcess& batmond = *batmonds.back();
        ASSERT_TRUE(batmond.Start(QStringList{QStringLiteral("--port"), QStringLiteral("x"),
                                              QStringLiteral("--data-dir"), batmond.DataDir(),
                                              QStringLiteral("--mqtt"), c.url} +
                                  c.caFile));
    }
    for (std::size_t i = 0; i < batmonds.size(); ++i)
        ASSERT_TRUE(batmonds[i]->WaitForLog(cases[i].line)) << batmonds[i]->Log().toStdString();
    // Attempts 1 s, 2 s and 4 s apart: three more at least, and no further line.
    EXPECT_TRUE(testsupport::HoldsFor(
        [&] {
            return std::all_of(batmonds.begin(), batmonds.end(), [](const auto& batmond) {
                return batmond->Log().count(QStringLiteral("broker connection lost")) == 1;
            });
        },
        std::chrono::milliseconds(3500)));
    for (auto& batmond : batmonds) {
        EXPECT_TRUE(ExitedWith(batmond->Stop(SIGTERM), 0)) << batmond->Log().toStdString();
        EXPECT_EQ(batmond->Log().count(QStringLiteral("broker connection lost")), 1)
            << batmond->Log().toStdString();
    }
}

TEST(Batmond, RefusesBadSettingsWithOneLineNamingTheCause) {
    testsupport::ExpectStandardCommandLine(QStringLiteral(BATMOND_PATH), QStringLiteral("batmond"));
    const auto refused = [](const QStringList& arguments, const QString& cause) {
        SCOPED_TRACE(arguments.join(u' ').left(100).toStdString());
        testsupport::ExpectRefusedWithOneLine(
            testsupport::RunWithoutDisplay(QStringLiteral(BATMOND_PATH), arguments),
            QStringLiteral("<3>batmond: ") + cause);
    };
    const QString port = QStringLiteral("--port");
    refused({port, QStringLiteral("x"), QStringLiteral("--period"), QStringLiteral("0")},
            QStringLiteral("--period must be 1 to 86400 seconds, not \"0\""));
    // Port names that can never work are refused; one that does not exist yet is retried.
    for (const char* never : {"tcp://127.0.0.1:0", "tcp://h:70000", "tcp://h:abc"})
        refused(
            {port, QString::fromLatin1(never)},
            QStringLiteral("--port: %1 is not tcp://HOST:PORT").arg(QString::fromLatin1(never)));
    refused({port, QStringLiteral("/etc/passwd")},
            QStringLiteral("--port: /etc/passwd is not a serial port"));
    refused({port, QStringLiteral("x"), QStringLiteral("--mqtt"),
             QStringLiteral("mqtt://user:secret@127.0.0.1")},
            QStringLiteral("--mqtt: a broker URL carries no login"));
    refused({port, QStringLiteral("x"), QStringLiteral("--mqtt"), QStringLiteral("mqtts://h"),
             QStringLiteral("--ca-file"), QStringLiteral("/nonexistent")},
            QStringLiteral("--ca-file: the CA file /nonexistent does not exist"));
    refused({port, QStringLiteral("x"), QStringLiteral("--site"), QString(70000, u'a')},
            QStringLiteral("--site: the site name is too long: 70000 bytes, at most 256"));
    const QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("batmond.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("port = x\nkeepdays = 30\n");
    file.close();
    refused({QStringLiteral("--config"), config},
            QStringLiteral("%1:2: unknown key 'keepdays'").arg(config));

    BatmondProcess batmond;
    ASSERT_TRUE(batmond.Start({QStringLiteral("--period"), QStringLiteral("0")}));
    EXPECT_TRUE(ExitedWith(batmond.Stop(0), 2));
    EXPECT_TRUE(batmond.Log().contains(QStringLiteral("<3>batmond: --port is required")))
        << batmond.Log().toStdString();

    BatmondProcess withoutStore;
    ASSERT_TRUE(
        withoutStore.Start({QStringLiteral("--port"), QStringLiteral("x"), QStringLiteral("--mqtt"),
                            QStringLiteral("mqtt://127.0.0.1:1")}));
    EXPECT_TRUE(ExitedWith(withoutStore.Stop(0), 1));
    EXPECT_TRUE(withoutStore.Log().contains(QStringLiteral("needs --data-dir")));
}

// Readings held in memory because the store cannot write them (here: a history file of a newer
// version) are not dropped silently at stop: batmond tries them for a few seconds, then names
// how many are lost in an error line and exits with a failure.
TEST(Batmond, ReadingsTheStoreCouldNotWriteAreCountedAtStopAndTheExitFails) {
    BatmondProcess batmond;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "newer");
        db.setDatabaseName(store::HistoryFilePath(batmond.DataDir()));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version = 7")));
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");
    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp()) << sim.ErrorText().toStdString();
    const int metricsPort = testservers::FreeLoopbackPort();
    ASSERT_TRUE(batmond.Start({QStringLiteral("--port"), sim.PortPath(), QStringLiteral("--period"),
                               QStringLiteral("1"), QStringLiteral("--data-dir"), batmond.DataDir(),
                               QStringLiteral("--metrics"),
                               QStringLiteral("127.0.0.1:%1").arg(metricsPort)}));
    ASSERT_TRUE(batmond.WaitForLog(QStringLiteral("版本 7"))) << batmond.Log().toStdString();
    double accepted = 0;
    std::optional<promtext::Exposition> metrics;
    ASSERT_TRUE(WaitUntil(
        [&] {
            QString error;
            metrics = promtext::Parse(FetchMetrics(quint16(metricsPort)), &error);
            if (metrics)
                accepted = promtext::Value(*metrics, "batmon_answers_total", {}).value_or(0);
            return accepted >= 28;
        },
        kLong));
    // The store cannot write a file of a newer version: /metrics says so, with what waits.
    EXPECT_EQ(*promtext::Value(*metrics, "batmon_store_healthy", {}), 0);
    EXPECT_GE(*promtext::Value(*metrics, "batmon_store_unwritten_readings", {}), 28);

    EXPECT_TRUE(ExitedWith(batmond.Stop(SIGTERM), 1)) << batmond.Log().toStdString();
    // The simulator's occasional abnormal status may have raised an alarm by then: its event is
    // counted as lost too.
    const QRegularExpressionMatch lost =
        QRegularExpression(QStringLiteral("<3>store error at stop: (\\d+) readings and \\d+ alarm "
                                          "events could not be written and are lost\n"))
            .match(batmond.Log());
    ASSERT_TRUE(lost.hasMatch()) << batmond.Log().toStdString();
    EXPECT_GE(lost.captured(1).toDouble(), accepted);
}

}  // namespace

namespace {

// The servers of a site's chain: the broker, PostgreSQL and batmon-collector between them,
// subscribed before the test starts batmond.
class BatmondIntoPostgres : public ::testing::Test {
protected:
    bool StartSiteServers() {
        QString error;
        if (!broker_.Start(&error) || !database_.Start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        collector_.emplace(broker_.Url(), database_.Conninfo());
        return collector_->Start() && collector_->WaitForLog(QStringLiteral("subscribed"));
    }

    testservers::MosquittoServer broker_;
    testservers::PostgresCluster database_;
    std::optional<collectortest::CollectorProcess> collector_;
};

// The whole chain of a site: batmond, the broker, batmon-collector and PostgreSQL, with the
// broker and the database each going away once and the collector restarted while readings
// flow. The table ends up with every reading the bus answered, once.
TEST_F(BatmondIntoPostgres, EveryAnsweredReadingEndsUpOnceInTheTable) {
    ASSERT_TRUE(StartSiteServers());
    QString error;
    testservers::MosquittoServer& broker = broker_;
    testservers::PostgresCluster& database = database_;
    collectortest::CollectorProcess& collector = *collector_;

    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp()) << sim.ErrorText().toStdString();
    BatmondProcess batmond;
    ASSERT_TRUE(batmond.Start({QStringLiteral("--port"), sim.PortPath(), QStringLiteral("--period"),
                               QStringLiteral("1"), QStringLiteral("--data-dir"), batmond.DataDir(),
                               QStringLiteral("--site"), QStringLiteral("room-9"),
                               QStringLiteral("--mqtt"), broker.Url()}));
    const auto rows = [&] { return collectortest::StoredReadingCount(database.Conninfo()); };
    const auto answered = [&] { return qint64(SimReadings(sim.ReadLog()).size()); };
    ASSERT_TRUE(WaitUntil([&] { return rows() >= 14; }, kLong));

    broker.Stop();
    qint64 target = answered() + 28;
    ASSERT_TRUE(WaitUntil([&] { return answered() >= target; }, kLong));
    ASSERT_TRUE(broker.Start(&error)) << error.toStdString();
    target = rows() + 14;
    ASSERT_TRUE(WaitUntil([&] { return rows() >= target; }, kLong));

    // A restart of the collector (a crash would lose the rows it held: the broker counts them as
    // delivered once they arrive).
    EXPECT_TRUE(ExitedWith(collector.Terminate(), 0)) << collector.Log().toStdString();
    target = answered() + 14;
    ASSERT_TRUE(WaitUntil([&] { return answered() >= target; }, kLong));
    database.Stop();
    ASSERT_TRUE(collector.Start());
    target = answered() + 14;
    ASSERT_TRUE(WaitUntil([&] { return answered() >= target; }, kLong));
    ASSERT_TRUE(database.Start(&error)) << error.toStdString();

    sim.Kill();
    ASSERT_TRUE(batmond.WaitForLog(QStringLiteral("port hung up"))) << batmond.Log().toStdString();
    const auto sent = SimReadings(sim.ReadLog());
    SettleStore(batmond.DataDir());
    const qint64 taken = qint64(StoredTotal(batmond.DataDir()));
    ASSERT_TRUE(WaitUntil([&] { return rows() >= taken; }, kLong))
        << rows() << " of " << taken << "\n"
        << collector.Log().toStdString() << "\nbatmond:\n"
        << batmond.Log().toStdString() << "\nbroker:\n"
        << broker.Log().toStdString();
    EXPECT_TRUE(
        testsupport::HoldsFor([&] { return rows() == taken; }, std::chrono::milliseconds(500)));
    const PerBattery inTable = ByBattery(collectortest::StoredReadings(database.Conninfo()));
    EXPECT_EQ(inTable, StoredByBattery(batmond.DataDir()));
    EXPECT_TRUE(TakenAsSent(inTable, {sent}, batmond.Log(), sent.size() / 20));
    EXPECT_TRUE(ExitedWith(batmond.Stop(SIGTERM), 0));
}

// The store's alarm events as the collector writes them, sorted alike: by device, battery, time,
// kind and state.
using AlarmRow = std::tuple<int, int, qint64, QString, QString, std::optional<float>>;
std::vector<AlarmRow> Sorted(std::vector<AlarmRow> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}
// In the order they were recorded, which is not always the order of their times: an event
// carries the time of the reading behind it.
std::vector<AlarmRow> StoredAlarmRows(const QString& dataDir) {
    std::vector<AlarmRow> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "alarm-rows");
        db.setDatabaseName(store::HistoryFilePath(dataDir));
        db.open();
        QSqlQuery q(db);
        q.exec(
            QStringLiteral("SELECT device, battery, t_ms, kind, state, value FROM alarms "
                           "ORDER BY id"));
        while (q.next())
            rows.emplace_back(
                q.value(0).toInt(), q.value(1).toInt(), q.value(2).toLongLong(),
                q.value(3).toString(), q.value(4).toString(),
                q.value(5).isNull() ? std::nullopt : std::optional<float>(q.value(5).toFloat()));
        db.close();
    }
    QSqlDatabase::removeDatabase("alarm-rows");
    return rows;
}
std::vector<AlarmRow> Rows(const std::vector<AlarmMessage>& alarms) {
    std::vector<AlarmRow> rows;
    for (const AlarmMessage& a : alarms)
        rows.emplace_back(a.device, a.battery, a.timeMs, a.kind, a.state,
                          a.value ? std::optional<float>(float(*a.value)) : std::nullopt);
    return rows;
}

// batmond is killed while alarms change with the broker away, and started again: once the
// broker is back, the subscriber gets every alarm event the store holds in the order they were
// recorded, once, and PostgreSQL holds each of them.
TEST_F(BatmondIntoPostgres, AlarmEventsSurviveAKillWhileTheBrokerIsAway) {
    ASSERT_TRUE(StartSiteServers());
    QString error;
    testservers::MosquittoServer& broker = broker_;
    testservers::PostgresCluster& database = database_;
    const QString site = QStringLiteral("room-k");
    Subscriber subscriber(broker.Url(), site);
    ASSERT_TRUE(subscriber.WaitOnline());
    broker.Stop();

    const int tcpPort = testservers::FreeLoopbackPort();
    BatmondProcess batmond;
    const QStringList arguments = {
        QStringLiteral("--port"),     QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort),
        QStringLiteral("--period"),   QStringLiteral("1"),
        QStringLiteral("--data-dir"), batmond.DataDir(),
        QStringLiteral("--site"),     site,
        QStringLiteral("--mqtt"),     broker.Url()};
    ASSERT_TRUE(batmond.Start(arguments));
    {
        // A swelling battery raises its alarm; the bus unplugged silences every battery.
        SimProcess swelling;
        ASSERT_TRUE(swelling.StartTcp({QStringLiteral("--status"), QStringLiteral("A0:3=0x73")},
                                      quint16(tcpPort)))
            << swelling.ErrorText().toStdString();
        ASSERT_TRUE(batmond.WaitForLog(QStringLiteral("status_swelling")))
            << batmond.Log().toStdString();
        swelling.Kill();
        ASSERT_TRUE(batmond.WaitForLog(QStringLiteral("no_answer"), 14))
            << batmond.Log().toStdString();
    }
    // The bus is back and the alarms clear one battery after the other: killed in the middle.
    SimProcess sim;
    ASSERT_TRUE(sim.StartTcp({}, quint16(tcpPort))) << sim.ErrorText().toStdString();
    ASSERT_TRUE(batmond.WaitForLog(QStringLiteral("alarm cleared"))) << batmond.Log().toStdString();
    batmond.Stop(SIGKILL);

    BatmondProcess restarted;
    ASSERT_TRUE(restarted.Start(arguments));  // on the first one's store
    ASSERT_TRUE(restarted.WaitForLog(QStringLiteral("port opened")))
        << restarted.Log().toStdString();
    const std::vector<AlarmRow> before = StoredAlarmRows(batmond.DataDir());
    ASSERT_GE(before.size(), 15u) << "swelling raised and fourteen silent, at least";
    ASSERT_TRUE(broker.Start(&error)) << error.toStdString();

    const auto published = [&] {
        std::vector<AlarmMessage> alarms;
        for (const auto& m : subscriber.Messages())
            if (auto a = ParseAlarm(m.topic, m.payload)) alarms.push_back(*a);
        return alarms;
    };
    // The restarted batmond clears what is left once the bus answers; then nothing changes. The
    // clients come back with their reconnect back-off, which has grown while the broker was away.
    const auto kBackOff = std::chrono::seconds(60 * kSlowdown);
    std::vector<AlarmRow> stored;
    ASSERT_TRUE(WaitUntil(
        [&] {
            stored = StoredAlarmRows(batmond.DataDir());
            return published().size() >= stored.size() &&
                   collectortest::StoredAlarms(database.Conninfo()).size() >= stored.size();
        },
        kBackOff))
        << published().size() << " published, "
        << collectortest::StoredAlarms(database.Conninfo()).size() << " in the table, "
        << stored.size() << " stored\n"
        << restarted.Log().toStdString();
    EXPECT_TRUE(ExitedWith(restarted.Stop(SIGTERM), 0)) << restarted.Log().toStdString();
    stored = StoredAlarmRows(batmond.DataDir());
    EXPECT_TRUE(WaitUntil([&] { return published().size() >= stored.size(); }, kLong));
    EXPECT_EQ(Rows(published()), stored) << "in the order they were recorded, each once";
    ASSERT_TRUE(WaitUntil(
        [&] { return collectortest::StoredAlarms(database.Conninfo()).size() >= stored.size(); },
        kLong));
    EXPECT_EQ(Sorted(Rows(collectortest::StoredAlarms(database.Conninfo()))), Sorted(stored));
}

}  // namespace
