// The built program as the user's session runs it: started with an empty
// configuration folder, ended by SIGTERM, it exits normally and leaves every setting
// in the settings file; a value edited in the file survives the next run unchanged.
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

// The program is ready for SIGTERM once it catches it; a signal that comes before the
// window is shown waits for the event loop.
bool catchesSigterm(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return mask & (1ull << (SIGTERM - 1));
        }
    }
    return false;
}

struct ProgramRun {
    bool started = false, ready = false, finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString errors;
};

ProgramRun runUntilTerminated(const test::TempHome& home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(home.home()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.config()));
    p.setProcessEnvironment(env);
    p.start(STROVIA_EXECUTABLE, {});
    ProgramRun r;
    r.started = p.waitForStarted(10000);
    if (!r.started)
        return r;
    for (int i = 0; i < 600 && !r.ready && p.state() == QProcess::Running; ++i) {
        r.ready = catchesSigterm(p.processId());
        if (!r.ready)
            QThread::msleep(50);
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    r.finished = p.waitForFinished(30000);
    if (!r.finished)
        p.kill();
    r.exitCode = p.exitCode();
    r.exitStatus = p.exitStatus();
    r.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The value lines of one key of a registry export, up to the next key.
std::vector<std::string> valuesOf(const std::string& text, const std::string& key) {
    std::vector<std::string> values;
    bool inside = false;
    for (std::string l : lines(text)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!l.empty() && l[0] == '[')
            inside = l == "[" + key + "]";
        else if (inside && !l.empty())
            values.push_back(l);
    }
    return values;
}

bool hasValue(const std::vector<std::string>& values, const std::string& name) {
    for (const std::string& v : values)
        if (v.rfind("\"" + name + "\"=", 0) == 0)
            return true;
    return false;
}

const std::string kKey = "HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia";

} // namespace

TEST(Program, SigtermClosesItLikeTheUserAndKeepsEverySetting) {
    test::TempHome home;
    const ProgramRun first = runUntilTerminated(home);
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(first.ready) << first.errors.toStdString();
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitStatus, QProcess::NormalExit) << first.errors.toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.errors.toStdString();

    const std::string saved = test::TempHome::readFile(home.registryFile());
    const std::vector<std::string> values = valuesOf(saved, kKey);
    for (const char* line :
         {"\"Signature\"=\"Strovia 5.2.3 Fr de Edrin Vorsand\"",
          "\"Capture Format\"=dword:0000000a", "\"Video Input Select\"=dword:ffffffff"})
        EXPECT_NE(std::find(values.begin(), values.end(), line), values.end()) << line;
    EXPECT_TRUE(hasValue(values, "Derniere Sauvegarde"));
    EXPECT_TRUE(hasValue(values, "ExeName"));

    // Every setting of the catalogue, in its registry form: a value of the key, or
    // the overlay font's own sub-key.
    listeParametres = new TparameterList(clePreferences(), signaturePreferences());
    creerPreferences();
    EXPECT_EQ(listeParametres->Count(), NombreReglages);
    for (const TParameter* p : listeParametres->items()) {
        if (p == pIncrustFont) {
            EXPECT_TRUE(hasValue(valuesOf(saved, kKey + "\\" + p->Name), "Name"));
        } else {
            EXPECT_TRUE(hasValue(values, p->Name)) << p->Name;
        }
    }
    delete listeParametres;
    listeParametres = nullptr;

    // A value edited between two runs is loaded and written back as it stands.
    const std::string volume = "\"Volume\"=dword:00001388";
    const size_t at = saved.find(volume);
    ASSERT_NE(at, std::string::npos);
    std::string edited = saved;
    edited.replace(at, volume.size(), "\"Volume\"=dword:00000457");
    test::TempHome::writeFile(home.registryFile(), edited);

    const ProgramRun second = runUntilTerminated(home);
    ASSERT_TRUE(second.ready && second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.errors.toStdString();
    const std::vector<std::string> before = lines(edited);
    const std::vector<std::string> after = lines(test::TempHome::readFile(home.registryFile()));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].rfind("\"Derniere Sauvegarde\"=", 0) != 0) {
            EXPECT_EQ(after[i], before[i]);
        }
    }
}
