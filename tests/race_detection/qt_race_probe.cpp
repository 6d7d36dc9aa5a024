// A small Qt program that the race-detection tests run under ThreadSanitizer. Each mode
// is one pattern of our Qt programs: a slot or a thread's run racing with another
// thread (a report is due), or results handed over through Qt: the GUI thread's event
// loop, a thread's end (none is due). "slot <kind>" runs one of the planted races in a
// slot, "library <kind>" in a shared library of ours loaded and unloaded as a host
// loads the player library.
#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ordered_end_thread.h"
#include "planted_races.h"

namespace {

void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

int unguarded = 0;

class TickReceiver : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> ticked{false};
public slots:
    void onTick() {
        unguarded += 1;
        ticked = true;
        QCoreApplication::quit();
    }
};

class CountingThread : public QThread {
public:
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};

protected:
    void run() override {
        started = true;
        countInThread();
        while (!released)
            QThread::msleep(1);
    }

private:
    static void countInThread() { unguarded += 1; }
};

// The thread's increment and the slot's are ordered by nothing: the flags are set
// after them on both sides.
int slotAgainstThread(QCoreApplication& app) {
    TickReceiver receiver;
    std::atomic<bool> started{false};
    std::thread counter([&] {
        started = true;
        unguarded += 1;
        while (!receiver.ticked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!started)
        std::this_thread::yield();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &receiver, &TickReceiver::onTick);
    timer.start(0);
    app.exec();
    counter.join();
    return 0;
}

int runAgainstMain() {
    CountingThread thread;
    thread.start();
    while (!thread.started)
        QThread::yieldCurrentThread();
    unguarded += 1;
    thread.released = true;
    thread.wait();
    return 0;
}

class ResultThread : public nimbo::OrderedEndThread {
public:
    explicit ResultThread(bool quick) : quick_(quick) {}
    std::string result;

protected:
    void work() override {
        if (!quick_)
            QThread::msleep(5);
        result.assign(100, 'r');
    }

private:
    const bool quick_;
};

// wait() orders the thread's work before what follows: while the thread still runs,
// through the wait condition Qt wakes at its end; once it has ended, through our own
// hand-over (Qt's is a futex the sanitizer cannot see).
int resultAfterWait() {
    for (int round = 0; round < 20; ++round) {
        const bool endedFirst = round % 2 == 0;
        ResultThread thread(endedFirst);
        thread.start();
        if (endedFirst) {
            while (!thread.isFinished())
                QThread::yieldCurrentThread();
        }
        thread.wait();
        if (thread.result != std::string(100, 'r'))
            return 3;
    }
    return 0;
}

// Whether a thread of this process sleeps (in a futex or a condition wait).
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A plain QThread whose result is read after wait() returns, with wait() entered while
// the thread still runs: the order lies in the wait condition Qt wakes at the thread's
// end, a pthread lock inside Qt that only the preloaded forwarder keeps visible.
class WaitedThread : public QThread {
public:
    std::atomic<bool> waiterComing{false};
    pid_t waiter = 0;
    std::string result;

protected:
    void run() override {
        while (!waiterComing.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        while (!sleeping(waiter))
            QThread::yieldCurrentThread();
        result.assign(100, 'w');
    }
};

int waitOnRunningThread() {
    for (int round = 0; round < 5; ++round) {
        WaitedThread thread;
        thread.waiter = gettid();
        thread.start();
        thread.waiterComing.store(true, std::memory_order_relaxed);
        thread.wait();
        if (thread.result != std::string(100, 'w'))
            return 3;
    }
    return 0;
}

// Worker threads build values and queue a functor that reads them on the GUI thread,
// as our dialogs report a worker's result; the GUI thread polls its events meanwhile.
int queuedHandOver(QCoreApplication& app) {
    constexpr int kWorkers = 50;
    int seen = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&app, &seen, i] {
            const std::string text(64 + i, char('a' + i % 26));
            const std::vector<int> values(100, i);
            QMetaObject::invokeMethod(
                &app,
                [&seen, text, values, i] {
                    if (text.size() != std::size_t(64 + i) || values.back() != i)
                        std::abort();
                    ++seen;
                },
                Qt::QueuedConnection);
        });
    }
    while (seen < kWorkers)
        QCoreApplication::processEvents();
    for (auto& worker : workers)
        worker.join();
    return 0;
}

// Hand-overs come in bursts from several workers, so that now and then the loop takes
// one while its worker has not yet woken the loop.
constexpr int kBurstWorkers = 8;
constexpr int kBurstEach = 100;

std::string burstText(int worker, int n) { return std::string(40 + n % 50, char('a' + (worker + n) % 26)); }

struct Reading {
    int value = 0;
    std::string label;
};

class ReadingSender : public QObject {
    Q_OBJECT
signals:
    void reading(Reading reading);
};

class ReadingCollector : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void onReading(Reading reading) {
        if (reading.label != std::string(32, char('a' + reading.value % 26)))
            std::abort();
        ++count;
    }
};

// Worker threads emit a signal whose argument Qt copies and posts to the GUI thread,
// as our repair workers report; the GUI thread polls its events meanwhile.
int queuedSignalArguments() {
    constexpr int kWorkers = kBurstWorkers;
    constexpr int kEach = kBurstEach;
    ReadingSender sender;
    ReadingCollector collector;
    QObject::connect(&sender, &ReadingSender::reading, &collector, &ReadingCollector::onReading, Qt::QueuedConnection);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&sender, i] {
            for (int n = 0; n < kEach; ++n) {
                const int value = i * kEach + n;
                emit sender.reading(Reading{value, std::string(32, char('a' + value % 26))});
            }
        });
    }
    while (collector.count < kWorkers * kEach)
        QCoreApplication::processEvents();
    for (auto& worker : workers)
        worker.join();
    return 0;
}

// A planted race run in a slot, as the launcher's download slot would run it.
class PlantingReceiver : public QObject {
    Q_OBJECT
public:
    std::string kind;
    int result = 2;
public slots:
    void onTimeout() {
        result = nimboPlantRace(kind.c_str());
        QCoreApplication::quit();
    }
};

int plantInSlot(QCoreApplication& app, const std::string& kind) {
    PlantingReceiver receiver;
    receiver.kind = kind;
    QTimer::singleShot(0, &receiver, &PlantingReceiver::onTimeout);
    app.exec();
    return receiver.result;
}

// The planted race in a library of ours that is loaded, run and unloaded again.
int plantInLibrary(const std::string& kind) {
    void* library = dlopen(RACE_PLANT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 4;
    auto plant = reinterpret_cast<int (*)(const char*)>(dlsym(library, "nimboPlantRace"));
    const int result = plant ? plant(kind.c_str()) : 4;
    dlclose(library);
    return result;
}

int g_functorCount = 0;

// A functor given to invokeMethod that runs at once on the calling thread, racing
// with another thread's count.
int functorAtOnce() {
    std::atomic<bool> counted{false};
    std::thread other([&] {
        g_functorCount += 1;
        counted.store(true, std::memory_order_relaxed);
    });
    waitFor(counted);
    QObject target;
    QMetaObject::invokeMethod(
        &target, [] { g_functorCount += 1; }, Qt::DirectConnection);
    other.join();
    return 0;
}

// A functor queued to another thread's event loop, racing with the posting thread's
// count after the post.
int functorOnOtherThread() {
    QThread thread;
    QObject worker;
    worker.moveToThread(&thread);
    // Made before the thread starts: the functor's store is then ordered after it.
    static std::atomic<bool> ran{false};
    thread.start();
    QMetaObject::invokeMethod(
        &worker,
        [] {
            g_functorCount += 1;
            ran.store(true, std::memory_order_relaxed);
        },
        Qt::QueuedConnection);
    waitFor(ran);
    g_functorCount += 1;
    thread.quit();
    thread.wait();
    return 0;
}

int g_sharedLabelLength = 0;

// A signal argument whose copy reads a figure that another thread writes.
struct Labelled {
    int id = 0;
    Labelled() = default;
    Labelled(const Labelled& other) : id(other.id + g_sharedLabelLength) {}
    Labelled& operator=(const Labelled&) = default;
};

class LabelSender : public QObject {
    Q_OBJECT
signals:
    void labelled(Labelled value);
};

class LabelCollector : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void onLabelled(Labelled) { ++count; }
};

// The queued signal's argument is copied on the emitting thread while another thread
// writes what the copy reads.
int signalArgumentCopy() {
    LabelSender sender;
    LabelCollector collector;
    QObject::connect(&sender, &LabelSender::labelled, &collector, &LabelCollector::onLabelled, Qt::QueuedConnection);
    std::atomic<bool> written{false};
    std::thread other([&] {
        g_sharedLabelLength = 5;
        written.store(true, std::memory_order_relaxed);
    });
    waitFor(written);
    emit sender.labelled(Labelled{});
    other.join();
    while (collector.count < 1)
        QCoreApplication::processEvents();
    return 0;
}

// Hand-overs through Qt's event queue while the receiving loop is awake, busy with the
// events before: the order then lies in Qt's own mutex alone.

// A job's results, each written by its worker before the job's signal and read by the
// queued slot.
class Job : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> results = std::vector<std::string>(kBurstEach);
    int handled = 0;
signals:
    void done();
};

int senderStateHandOver() {
    std::vector<std::unique_ptr<Job>> jobs;
    QObject collector;
    int seen = 0;
    for (int i = 0; i < kBurstWorkers; ++i) {
        jobs.push_back(std::make_unique<Job>());
        Job* job = jobs.back().get();
        QObject::connect(
            job, &Job::done, &collector,
            [&seen, job, i] {
                if (job->results[job->handled] != burstText(i, job->handled))
                    std::abort();
                ++job->handled;
                ++seen;
            },
            Qt::QueuedConnection);
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < kBurstWorkers; ++i) {
        workers.emplace_back([job = jobs[i].get(), i] {
            for (int n = 0; n < kBurstEach; ++n) {
                job->results[n] = burstText(i, n);
                emit job->done();
            }
        });
    }
    while (seen < kBurstWorkers * kBurstEach)
        QCoreApplication::processEvents();
    for (auto& worker : workers)
        worker.join();
    return 0;
}

constexpr QEvent::Type kResultEvent = QEvent::Type(QEvent::User + 1);

class ResultEvent : public QEvent {
public:
    ResultEvent(int worker, int n) : QEvent(kResultEvent), worker(worker), n(n), text(burstText(worker, n)) {}
    const int worker;
    const int n;
    const std::string text;
};

// Events made and posted by worker threads, read by their receiver on the GUI thread.
class ResultCollector : public QObject {
public:
    int seen = 0;

protected:
    void customEvent(QEvent* event) override {
        const auto* result = static_cast<ResultEvent*>(event);
        if (result->text != burstText(result->worker, result->n))
            std::abort();
        ++seen;
    }
};

int postedEventHandOver() {
    ResultCollector collector;
    std::vector<std::thread> workers;
    for (int i = 0; i < kBurstWorkers; ++i) {
        workers.emplace_back([&collector, i] {
            for (int n = 0; n < kBurstEach; ++n)
                QCoreApplication::postEvent(&collector, new ResultEvent(i, n));
        });
    }
    while (collector.seen < kBurstWorkers * kBurstEach)
        QCoreApplication::processEvents();
    for (auto& worker : workers)
        worker.join();
    return 0;
}

// Counts kept under a QMutex (through QMutexLocker) and under a QBasicMutex (whose
// inline lock leaves a contended mutex to Qt), by threads that contend for them.
int qmutexCounts() {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    QMutex mutex;
    static QBasicMutex basic;
    int counted = 0;
    int basicCounted = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds; ++n) {
                {
                    QMutexLocker lock(&mutex);
                    ++counted;
                }
                basic.lock();
                ++basicCounted;
                basic.unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return counted == kThreads * kRounds && basicCounted == kThreads * kRounds ? 0 : 3;
}

int g_afterEmit = 0;
int g_afterPost = 0;
int g_unguarded = 0;
// Read by nothing: volatile keeps the reads above it.
volatile int g_sink = 0;

class Pinger : public QObject {
    Q_OBJECT
signals:
    void ping();
};

// The hand-over covers what the worker did before the signal, not what it does after.
int writeAfterEmit() {
    Pinger pinger;
    QObject receiver;
    std::atomic<bool> written{false};
    bool handled = false;
    QObject::connect(
        &pinger, &Pinger::ping, &receiver,
        [&] {
            waitFor(written);
            g_sink = g_afterEmit;
            handled = true;
        },
        Qt::QueuedConnection);
    std::thread worker([&] {
        emit pinger.ping();
        g_afterEmit = 1;
        written.store(true, std::memory_order_relaxed);
    });
    while (!handled)
        QCoreApplication::processEvents();
    worker.join();
    return 0;
}

class LateReader : public QObject {
public:
    std::atomic<bool> written{false};
    bool handled = false;

protected:
    void customEvent(QEvent*) override {
        waitFor(written);
        g_sink = g_afterPost;
        handled = true;
    }
};

// Nor what it does after the post.
int writeAfterPost() {
    LateReader reader;
    std::thread worker([&] {
        QCoreApplication::postEvent(&reader, new QEvent(kResultEvent));
        g_afterPost = 1;
        reader.written.store(true, std::memory_order_relaxed);
    });
    while (!reader.handled)
        QCoreApplication::processEvents();
    worker.join();
    return 0;
}

// A write under a QMutex and one that skips it.
int qmutexSkipped() {
    QMutex mutex;
    std::atomic<bool> written{false};
    std::thread guarded([&] {
        QMutexLocker lock(&mutex);
        g_unguarded += 1;
        written.store(true, std::memory_order_relaxed);
    });
    waitFor(written);
    g_unguarded += 1;
    guarded.join();
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(Labelled)

int main(int argc, char** argv) {
    // Qt's own event loop, without GLib, wakes through a descriptor written inside Qt,
    // which the sanitizer does not see: a hand-over through it is seen only as the
    // forwarder shows it, never by the luck of a wakeup read after the post.
    if (argc > 2 && std::string(argv[2]) == "qt-loop")
        setenv("QT_NO_GLIB", "1", 1);
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Reading>();
    qRegisterMetaType<Labelled>();
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string kind = argc > 2 ? argv[2] : "";
    if (mode == "slot")
        return plantInSlot(app, kind);
    if (mode == "library")
        return plantInLibrary(kind);
    if (mode == "functor-at-once")
        return functorAtOnce();
    if (mode == "functor-on-other-thread")
        return functorOnOtherThread();
    if (mode == "signal-argument-copy")
        return signalArgumentCopy();
    if (mode == "slot-against-thread")
        return slotAgainstThread(app);
    if (mode == "run-against-main")
        return runAgainstMain();
    if (mode == "queued-hand-over")
        return queuedHandOver(app);
    if (mode == "queued-signal-arguments")
        return queuedSignalArguments();
    if (mode == "wait-on-running-thread")
        return waitOnRunningThread();
    if (mode == "sender-state-hand-over")
        return senderStateHandOver();
    if (mode == "posted-event-hand-over")
        return postedEventHandOver();
    if (mode == "qmutex-counts")
        return qmutexCounts();
    if (mode == "write-after-emit")
        return writeAfterEmit();
    if (mode == "write-after-post")
        return writeAfterPost();
    if (mode == "qmutex-skipped")
        return qmutexSkipped();
    if (mode == "result-after-wait")
        return resultAfterWait();
    return 2;
}

#include "qt_race_probe.moc"
