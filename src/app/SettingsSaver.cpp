#include "app/SettingsSaver.h"

#include "settings/AppCache.h"
#include "settings/SettingsWrite.h"
#include "util/PostTo.h"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace pagewren {

struct SettingsSaver::Outcome {
    SettingsWrite write;
    // Empty when the write replaced the file.
    std::string error;
};

SettingsSaver::SettingsSaver(TApplicationCache& cache, QObject* parent)
    : QObject(parent), m_cache(cache)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietPeriod);
    connect(&m_quiet, &QTimer::timeout, this, &SettingsSaver::startWrite);
    // A file that could not be read is reported at start with "changes will not be saved": the
    // refused writes that follow are no news.
    m_failing = !cache.loadError().empty() && cache.keptAsideFile().empty();
    m_cache.AutoSave = true;
    m_cache.OnChanged = [this] { changed(); };
}

SettingsSaver::~SettingsSaver()
{
    // Whoever listens may be half gone already.
    blockSignals(true);
    m_quiet.stop();
    m_cache.OnChanged = nullptr;
    finishWrite();
    if (m_unsaved) {
        try {
            saveNow();
        } catch (...) {
            // Nobody is left to tell; Exit has reported its own save.
        }
    }
}

void SettingsSaver::setQuietPeriod(std::chrono::milliseconds period)
{
    m_quiet.setInterval(period);
}

void SettingsSaver::changed()
{
    m_unsaved = true;
    m_quiet.start();
}

void SettingsSaver::startWrite()
{
    // One write at a time, so an older one can never land after a newer one; a change made
    // meanwhile is written when the running write ends.
    if (m_writing || !m_unsaved)
        return;
    try {
        m_outcome = std::make_shared<Outcome>(Outcome{m_cache.prepareSave(), {}});
    } catch (const std::exception& error) {
        m_unsaved = false;
        report(error.what());
        return;
    }
    m_unsaved = false;
    m_writing = true;
    try {
        m_writer = std::thread([this, outcome = m_outcome] {
            try {
                outcome->write.run();
            } catch (const std::exception& error) {
                outcome->error = error.what();
            } catch (...) {
                outcome->error = "An unknown error occurred.";
            }
            PostTo(this, [this] {
                finishWrite();
                if (m_unsaved && !m_quiet.isActive())
                    startWrite();
            });
        });
    } catch (const std::exception& error) {
        m_writing = false;
        m_unsaved = true;
        m_outcome.reset();
        report(error.what());
    }
}

void SettingsSaver::finishWrite()
{
    if (!m_writing)
        return;
    if (m_writer.joinable())
        m_writer.join();
    m_writing = false;
    const std::shared_ptr<Outcome> outcome = std::exchange(m_outcome, nullptr);
    if (outcome->error.empty()) {
        m_cache.written(outcome->write);
        succeeded();
    } else {
        report(outcome->error);
    }
}

void SettingsSaver::saveNow()
{
    m_quiet.stop();
    // The write in progress holds older settings: it must not land after this one.
    finishWrite();
    m_unsaved = true;
    const SettingsWrite write = m_cache.prepareSave();
    write.run();
    m_cache.written(write);
    m_unsaved = false;
    succeeded();
}

void SettingsSaver::succeeded()
{
    ++m_writes;
    m_failing = false;
    emit saved();
}

void SettingsSaver::report(const std::string& reason)
{
    if (std::exchange(m_failing, true))
        return;
    emit failed(
        QStringLiteral("The settings could not be saved: %1").arg(QString::fromStdString(reason)));
}

} // namespace pagewren
