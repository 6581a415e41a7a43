#include "../cloud/CloudStandIn.h"
#include "../files/FilesTestSupport.h"

#include "aiengine/ModelManager.h"
#include "aiutils/Logger.h"
#include "plugin/DeveloperMode.h"
#include "files/TFileManager.h"
#include "plugin/HttpClientFactory.h"
#include "plugin/KUtils.h"
#include "plugin/TDarkWindow.h"
#include "plugin/XModelManagerUtils.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStorageInfo>
#include <QTest>
#include <QWindow>

#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace {

// Set in the environment of a restarted copy of this test: the copy records
// its arguments there and ends, instead of running the tests again.
constexpr char restartMarker[] = "KUTILS_TEST_RESTART_MARKER";

int childMain()
{
    const bool atLoad = kutils::isDeveloperMode();
    qputenv("KVID_DEVELOPER_MODE", atLoad ? "0" : "1");
    std::printf("atLoad=%d afterChange=%d environmentNow=%d\n", int(atLoad), int(kutils::isDeveloperMode()),
                int(kutils::developerModeInEnvironment()));
    return 0;
}

QByteArray runChild(const QByteArray *value)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KVID_DEVELOPER_MODE"));
    if (value)
        env.insert(QStringLiteral("KVID_DEVELOPER_MODE"), QString::fromLatin1(*value));
    env.insert(QStringLiteral("KUTILS_DEVMODE_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(30000))
        return {};
    return child.readAllStandardOutput().trimmed();
}

QString writeStore(const QString &folder, const QJsonObject &store)
{
    const QString path = folder + "/proxy.json";
    writeFile(path, QJsonDocument(store).toJson());
    return path;
}

} // namespace

class tst_KUtils : public QObject
{
    Q_OBJECT

    IsolatedHome m_home;
    QTemporaryDir m_models;
    QTemporaryDir m_configs;
    std::unique_ptr<CloudStandIn> m_service;

    httplib::Result statusCall(const HttpClientFactory &factory)
    {
        return factory.send(m_service->ready["video"].toString().toStdString() + "/video/status/",
                            [](httplib::Client &client, const std::string &path) { return client.Get(path); });
    }
    // The stand-in proxy's tunnels: "target | credential".
    QStringList tunnels()
    {
        QStringList found;
        for (const QJsonValue &entry : m_service->log())
            if (entry["call"] == "connect")
                found << entry["path"].toString() + " | " + entry["headers"]["Proxy-Authorization"].toString();
        return found;
    }
    QString proxyStore(const QString &folder, QJsonObject store = {{"enabled", true}})
    {
        store["hostname"] = "127.0.0.1";
        store["port"] = m_service->ready["proxy"].toString().section(':', 1).toInt();
        m_service->reset();
        return writeStore(folder, store);
    }

private slots:
    void initTestCase()
    {
        // The example catalogue, in a model folder of our own.
        QVERIFY(QFile::copy(KUTILS_SOURCE_DIR "/demo/models/models.json", m_models.filePath("models.json")));
        aiengine::ModelManager::MakeInstance("shortName", true, true, "/", {});
        aiengine::ModelManager::GetInstance().setModelDirPath(m_models.path(), m_models.path());
        m_service = std::make_unique<CloudStandIn>(QStringList{"--proxy", "0"});
        QVERIFY(m_service->isReady());
    }

    // Each test may point the configuration elsewhere; the rest need the stand-in's.
    void cleanup()
    {
        m_service->configure({});
    }

    // A good file replaces keys one by one; a bad one keeps every default.
    void overrideFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("modelHost");  // empty: the default, with a warning
        const QJsonObject settings{{"videoApiProduction", "https://127.0.0.1:4443"},
                                   {"modelHost", "https://127.0.0.1:4444"},
                                   {"emailMacSalt", "salt"},
                                   {"unknownKey", "ignored"},
                                   {"mpvExtraOptions", QJsonArray{QJsonArray{"vo", "null"}, QJsonArray{"ao", "null"},
                                                                  QJsonArray{"hwdec", "no"}}}};
        QTest::newRow("good") << QJsonDocument(settings).toJson() << "https://127.0.0.1:4444";
        QTest::newRow("missing file") << QByteArray() << QString();
        QTest::newRow("malformed JSON") << QByteArray("{\"modelHost\": ") << QString();
        QTest::newRow("array instead of object") << QByteArray("[1, 2]") << QString();
        QTest::newRow("number where a string belongs") << QByteArray("{\"modelHost\": 5}") << QString();
    }

    void overrideFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, modelHost);
        const QString path = m_configs.filePath(QStringLiteral("config.json"));
        QFile::remove(path);
        if (!content.isEmpty())
            QVERIFY(writeFile(path, content));
        qputenv("KUTILS_CONFIG_FILE", path.toUtf8());
        if (modelHost.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        const Configuration config = Configuration::load();
        QCOMPARE(config.modelHost, modelHost);
        if (modelHost.isEmpty())
            return;
        QCOMPARE(config.videoApiProduction, QStringLiteral("https://127.0.0.1:4443"));
        QCOMPARE(config.emailMacSalt, QStringLiteral("salt"));
        QVERIFY(config.videoApiStaging.isEmpty());
        // Options keep their order.
        QCOMPARE(config.mpvExtraOptions.size(), 3);
        QCOMPARE(config.mpvExtraOptions[0], qMakePair(QStringLiteral("vo"), QStringLiteral("null")));
        QCOMPARE(config.mpvExtraOptions[2], qMakePair(QStringLiteral("hwdec"), QStringLiteral("no")));
    }

    // The flag is fixed when the library loads, so each value is tried in a
    // fresh child process started with (or without) the variable. The child
    // then flips the variable: neither its flag nor an earlier reading may
    // follow, while the environment does.
    void developerModeIsByteExactOneAndFixedAtLoad_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unset") << false << QByteArray() << false;
        QTest::newRow("1") << true << QByteArray("1") << true;
        QTest::newRow("true") << true << QByteArray("true") << false;
        QTest::newRow("11") << true << QByteArray("11") << false;
        QTest::newRow("1 with a space") << true << QByteArray("1 ") << false;
    }

    void developerModeIsByteExactOneAndFixedAtLoad()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        const QByteArray out = runChild(set ? &value : nullptr);
        QCOMPARE(out, expected ? QByteArray("atLoad=1 afterChange=1 environmentNow=0")
                               : QByteArray("atLoad=0 afterChange=0 environmentNow=1"));
    }
    // Milliseconds to labels, labels to milliseconds, or both ways.
    void timecodes_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("timecode");
        QTest::addColumn<QString>("way");

        QTest::newRow("minute 1 skips ;00 and ;01") << 60060 << 29.97 << "00:01:00;02" << "to text";
        QTest::newRow("no skip at a tenth minute") << 600000 << 29.97 << "00:10:00;00" << "both";
        QTest::newRow("23.976 drops one label a minute") << 1001 << 23.976 << "00:00:01;00" << "to text";
        QTest::newRow("zero rate means 30 non-drop") << 500 << 0.0 << "00:00:00:15" << "to text";
        QTest::newRow("negative time is zero") << -5000 << 25.0 << "00:00:00:00" << "to text";
        QTest::newRow("drop-frame wraps oddly past a day") << 90000000 << 29.97 << "00:59:59;28" << "to text";
        QTest::newRow("59.94 drops four labels") << 60060 << 59.94 << "00:01:00;04" << "to text";
        QTest::newRow("half frame rounds up") << 20 << 25.0 << "00:00:00:01" << "to text";
        QTest::newRow("hundred hours grow wider") << 360000000 << 25.0 << "100:00:00:00" << "to text";
        QTest::newRow("frames above 99 grow wider") << 10 << 120000.0 << "00:00:00:1200" << "to text";
        QTest::newRow("dropped label reads as the next real one") << 60060 << 29.97 << "00:01:00;00" << "to ms";
        QTest::newRow("semicolon decides, not the rate") << 60160 << 25.0 << "00:01:00;05" << "to ms";
        QTest::newRow("colon text at 29.97 is non-drop") << 60060 << 29.97 << "00:01:00:00" << "to ms";
        QTest::newRow("non-numbers read as zero") << 1000 << 25.0 << "xx:00:01:yy" << "to ms";
        QTest::newRow("after a second semicolon is dropped") << 1200 << 25.0 << "00:00:01;05;99" << "to ms";
        QTest::newRow("truncates, not rounds") << 33 << 29.97 << "00:00:00:01" << "to ms";
        QTest::newRow("single precision loses whole frames") << 559240533 << 30.0 << "155:20:40:17" << "to ms";
        QTest::newRow("three fields: logged, zero") << 0 << 25.0 << "1:2:3" << "to ms";
        QTest::newRow("semicolon not last: logged, zero") << 0 << 25.0 << "1:2;3:4" << "to ms";
    }

    void timecodes()
    {
        QFETCH(int, ms);
        QFETCH(double, rate);
        QFETCH(QString, timecode);
        QFETCH(QString, way);
        KUtils utils;
        if (way != "to ms")
            QCOMPARE(utils.convertMsecToSmpte(ms, rate), timecode);
        if (way == "to text")
            return;
        if (!ms)
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to convert time code to milliseconds for time code: " + timecode));
        QCOMPARE(utils.convertSmpteTomsec(timecode, rate), ms);
    }

    void frameArithmetic_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<int>("snapped");

        // ms, rate, msec->frames, frames(=column 3)->msec, snapped ms
        QTest::newRow("one second at 29.97") << 1000 << 29.97 << 30 << 1001 << 1001;
        QTest::newRow("half frame rounds away from zero") << 20 << 25.0 << 1 << 40 << 40;
        QTest::newRow("negative half rounds away from zero") << -20 << 25.0 << -1 << -40 << -40;
    }

    void frameArithmetic()
    {
        QFETCH(int, ms);
        QFETCH(double, rate);
        QFETCH(int, frames);
        QFETCH(int, frameMs);
        QFETCH(int, snapped);
        KUtils utils;
        QCOMPARE(utils.convertMsecToFrameCount(ms, rate), frames);
        QCOMPARE(utils.convertFrameCountToMsec(frames, rate), frameMs);
        QCOMPARE(utils.convertMsToFrameMs(ms, rate), snapped);
    }

    void validity_data()
    {
        QTest::addColumn<QString>("timecode");
        QTest::addColumn<bool>("valid");

        QTest::newRow("letters pass, only the shape counts") << "ab:cd:ef:gh" << true;
        QTest::newRow("four-character field") << "0000:00:00:00" << true;
        QTest::newRow("five-character field") << "00:00:00:12345" << false;
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("semicolon then empty frames") << "00:00:00;" << false;
    }

    void validity()
    {
        QFETCH(QString, timecode);
        QFETCH(bool, valid);
        KUtils utils;
        QCOMPARE(utils.isValidSmpteTimecode(timecode), valid);
    }

    void writtenLabelsNeverLandOnDroppedOnes()
    {
        KUtils utils;
        for (int ms = 0; ms < 30 * 60 * 1000; ms += 7) {
            const QString label = utils.convertMsecToSmpte(ms, 29.97);
            const QStringList parts = label.split(QRegularExpression(QStringLiteral("[:;]")));
            const int minutes = parts[1].toInt();
            const int seconds = parts[2].toInt();
            const int frames = parts[3].toInt();
            if (minutes % 10 != 0 && seconds == 0 && frames < 2)
                QFAIL(qPrintable(QStringLiteral("%1 ms gave the dropped label %2").arg(ms).arg(label)));
        }
    }

    void absurdRatesStayDefined()
    {
        KUtils utils;
        // Below half a frame a second the nominal rate is 0; the answer must still be
        // defined and nothing may trap.
        QVERIFY(!utils.convertMsecToSmpte(5000, 0.25).isEmpty());
        QCOMPARE(utils.convertSmpteTomsec(QStringLiteral("00:00:01:00"), 0.0), 0);
        QCOMPARE(utils.convertFrameCountToMsec(10, 0.0), 0);
        QCOMPARE(utils.convertFrameCountToMsec(std::numeric_limits<int>::max(), 0.001), std::numeric_limits<int>::max());
        QCOMPARE(utils.convertMsecToFrameCount(std::numeric_limits<int>::max(), 1e9), std::numeric_limits<int>::max());
    }

    void diskSpaceOfAMissingPathIsItsParents()
    {
        const qint64 parent = QStorageInfo(m_models.path()).bytesAvailable();
        const quint64 missing = KUtils().getDiskSpace(m_models.filePath("not/yet/made"));
        // Other engineers write to this disk meanwhile: the same volume is near enough.
        QVERIFY(missing > 0);
        QVERIFY(qAbs(qint64(missing) - parent) < qint64(1) << 30);
    }

    void friendlyNameFallsBackToTheAccount()
    {
        const QByteArray user = qgetenv("USER"), userName = qgetenv("USERNAME");
        qunsetenv("USER");
        qunsetenv("USERNAME");
        const QString name = KUtils().getFriendlyName();
        qputenv("USER", user);
        qputenv("USERNAME", userName);
        QVERIFY(name.startsWith(QString::fromLocal8Bit(getpwuid(geteuid())->pw_name) + "'s "));
    }

    void openTerminalStartsTERMINALInTheToolFolderWithModelFolders()
    {
        const QString record = m_home.path() + "/terminal.txt";
        const QString script = m_home.path() + "/fake terminal $(x)";
        QVERIFY(writeFile(script, "#!/bin/sh\n{ pwd; echo \"$KVID_MODEL_DIR\"; echo \"$KVID_MODEL_DATA_DIR\"; } > \""
                                      + record.toUtf8() + ".part\"\nmv \"" + record.toUtf8() + ".part\" \""
                                      + record.toUtf8() + "\"\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
        qputenv("TERMINAL", QFile::encodeName(script));
        KUtils().openTerminal();
        qunsetenv("TERMINAL");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        TFileManager files;
        const QStringList lines = QString::fromUtf8(readFileBytes(record)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{QFileInfo(files.ffmpeg()).absolutePath(), files.defaultModelFolderPath(),
                                     files.getModelFolderPath()}));
        QCOMPARE(qEnvironmentVariable("KVID_MODEL_DIR"), files.defaultModelFolderPath());
    }

    void restartAppStartsThisExecutableWithItsArguments()
    {
        const QString marker = m_home.path() + "/restarted.txt";
        qputenv(restartMarker, QFile::encodeName(marker));
        KUtils().restartApp();
        qunsetenv(restartMarker);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        const QStringList expected =
            QStringList{QCoreApplication::applicationFilePath()} + QCoreApplication::arguments().mid(1);
        QCOMPARE(QString::fromUtf8(readFileBytes(marker)), expected.join('\n'));
    }

    void includesWalksSortedLists_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unsorted b,a does not find a") << QStringList{"b", "a"} << QStringList{"a"} << false;
        QTest::newRow("gaps in first") << QStringList{"a", "c", "e", "g"} << QStringList{"c", "g"} << true;
        QTest::newRow("missing middle element") << QStringList{"a", "c", "e"} << QStringList{"a", "d"} << false;
        QTest::newRow("duplicates in second need duplicates in first") << QStringList{"a", "b"} << QStringList{"a", "a"} << false;
    }

    void includesWalksSortedLists()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, expected);
        XModelManagerUtils utils;
        QCOMPARE(utils.includes(first, second), expected);
    }

    void showMaximizeFillsTheAvailableArea()
    {
        QWindow window;
        window.setGeometry(10, 10, 100, 80);
        TDarkWindow dark;
        dark.showMaximize(&window);
        QCOMPARE(window.geometry(), window.screen()->availableGeometry());
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        dark.showMaximize(nullptr); // no window: nothing to do, no crash
    }

    void darkWindowWithoutWindowEndsTheProcess()
    {
        if (qEnvironmentVariableIsSet("KUTILS_DARK_CHILD")) {
            TDarkWindow().setDarkWindow(nullptr);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KUTILS_DARK_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("darkWindowWithoutWindowEndsTheProcess")});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        QVERIFY(child.readAll().contains("ERROR WIDGET NOT FOUND FOR DARK MODE"));
    }

    void storeDecidesTheProxy_data()
    {
        QTest::addColumn<QJsonObject>("store");
        QTest::addColumn<QStringList>("tunnels");
        const QString target = "127.0.0.1:" + m_service->ready["video"].toString().section(':', 2) + " | ";
        QTest::newRow("no store") << QJsonObject() << QStringList();
        QTest::newRow("disabled") << QJsonObject{{"enabled", false}} << QStringList();
        QTest::newRow("empty user name") << QJsonObject{{"enabled", true}, {"authentication", true}, {"username", ""},
                                                        {"password", "x"}}
                                         << QStringList{target, target};
        QTest::newRow("basic credentials") << QJsonObject{{"enabled", true}, {"username", "ann"}, {"password", "s3cret"}}
                                           << QStringList(2, target + "Basic YW5uOnMzY3JldA==");
    }

    void storeDecidesTheProxy()
    {
        QFETCH(QJsonObject, store);
        QFETCH(QStringList, tunnels);
        QTemporaryDir folder;
        const QString path = store.isEmpty() ? folder.filePath("proxy.json") : proxyStore(folder.path(), store);
        m_service->reset();
        const HttpClientFactory factory(path.toStdString());
        const auto result = statusCall(factory);
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        // The probe's CONNECT, then httplib's own.
        QCOMPARE(this->tunnels(), tunnels);
    }

    void connectAnswersThatWouldHangFailTheCall_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("407 closing") << "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n\r\n";
        QTest::newRow("403 closing") << "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
        QTest::newRow("HTTP/1.0 200 OK") << "HTTP/1.0 200 OK\r\n\r\n";
    }

    void connectAnswersThatWouldHangFailTheCall()
    {
        QFETCH(QString, answer);
        QTemporaryDir folder;
        const HttpClientFactory factory(proxyStore(folder.path()).toStdString());
        QVERIFY(m_service->fault(QJsonObject{{"call", "connect"}, {"kind", "status"}, {"body", answer}}));
        // Every KUtils silences the library's logger, which writes the line read here.
        aiutils::Logger::Enable();
        StdoutCapture capture;
        QVERIFY(!statusCall(factory));
        QVERIFY(capture.text().contains("__!__ The proxy " + m_service->ready["proxy"].toString() + " answered CONNECT with \""
                                        + answer.section("\r\n", 0, 0) + "\""));
        QCOMPARE(tunnels().size(), 1);
    }

    void redirectToAnotherPortIsFollowedWithTheBundle()
    {
        // The control listener is plain HTTP: a redirect from it to the TLS video
        // endpoint crosses scheme and port, which httplib's own follower would
        // verify without the bundle.
        httplib::Server redirector;
        const std::string target = m_service->ready["video"].toString().toStdString() + "/video/status/";
        redirector.Get("/moved", [&](const httplib::Request &, httplib::Response &res) { res.set_redirect(target); });
        const int port = redirector.bind_to_any_port("127.0.0.1");
        std::thread listener([&] { redirector.listen_after_bind(); });
        QTemporaryDir folder;
        const HttpClientFactory factory(folder.filePath("proxy.json").toStdString());
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        const auto result = factory.send(origin + "/moved",
                                         [](httplib::Client &client, const std::string &path) { return client.Get(path); });
        const auto followedByHttplib = factory.makeClient(origin)->Get("/moved");
        redirector.stop();
        listener.join();
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QVERIFY(result->body.find("\"isAvailable\":true") != std::string::npos);
        QVERIFY(!followedByHttplib);
    }

    void detectProxyInfoReadsTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("httpsProxy");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("plain") << QByteArray("http://127.0.0.1:3128")
                               << QVariantMap{{"hostname", "127.0.0.1"}, {"port", 3128}, {"authentication", false}};
        QTest::newRow("socks") << QByteArray("socks5://127.0.0.1:1080") << QVariantMap();
    }

    void detectProxyInfoReadsTheEnvironment()
    {
        QFETCH(QByteArray, httpsProxy);
        QFETCH(QVariantMap, expected);
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        qputenv("https_proxy", httpsProxy);
        KUtils utils;
        QCOMPARE(utils.detectProxyInfo(), expected);
        qunsetenv("https_proxy");
    }

    // No proxy, then one with credentials, as the environment gives them.
    void syncProxyInfoKeepsCredentialsWhenTurnedOff()
    {
        KUtils utils;
        TFileManager files;
        const QString path = files.defaultModelFolderPath() + "/proxy.json";
        qunsetenv("https_proxy");
        utils.syncProxyInfo(true);
        QCOMPARE(files.readJsonObject(path), (QVariantMap{{"enabled", false}}));
        qputenv("https_proxy", "http://ann:s3cret@127.0.0.1:3128");
        utils.syncProxyInfo(true);
        qunsetenv("https_proxy");
        utils.syncProxyInfo(false);
        QCOMPARE(files.readJsonObject(path), (QVariantMap{{"enabled", false}, {"hostname", "127.0.0.1"}, {"port", 3128},
                                                          {"authentication", true}, {"username", "ann"}, {"password", "s3cret"}}));
        // The shared factory reads the store that sync writes.
        const HttpClientFactory factory;
        QVERIFY(!factory.proxyEnabled());
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("KUTILS_DEVMODE_CHILD"))
        return childMain();
    if (const QByteArray marker = qgetenv(restartMarker); !marker.isEmpty()) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        // The full path, as the parent sees it: applicationFilePath, not argv[0].
        QCoreApplication app(argc, argv);
        arguments[0] = QCoreApplication::applicationFilePath();
        return writeFile(QFile::decodeName(marker) + ".part", arguments.join('\n').toUtf8())
                && QFile::rename(QFile::decodeName(marker) + ".part", QFile::decodeName(marker))
            ? 0
            : 1;
    }
    QGuiApplication app(argc, argv);
    tst_KUtils test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KUtils.moc"
