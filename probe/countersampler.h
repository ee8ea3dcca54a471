#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

// Two readings of a running counter (CPU ticks, interface bytes) a sample interval apart.
// prime() takes the first reading ahead of time, so that the wait for the second overlaps
// whatever the caller does meanwhile: a full inventory primes every counter when it starts
// and then waits at most once, for what is left of one interval, instead of once per monitor.
template <typename Reading> class CounterSampler
{
public:
    using ReadFunction = Reading (*)();

    // Shortest time between the two readings of a rate.
    static constexpr int kSampleIntervalMs = 100;
    // A primed reading older than this is not used: the figure would be an average over a
    // period the caller never asked about.
    static constexpr int kMaxPrimedAgeMs = 10000;

    explicit CounterSampler(ReadFunction read) : read(read) {}

    void prime()
    {
        QMutexLocker lock(&mutex);
        primed = read();
        primedAt.start();
    }

    // Fills `before` and `after`; returns the milliseconds between them. A primed reading
    // serves one call only.
    qint64 sample(Reading &before, Reading &after)
    {
        QMutexLocker lock(&mutex);
        QElapsedTimer since;
        if (primedAt.isValid() && primedAt.elapsed() <= kMaxPrimedAgeMs) {
            before = primed;
            since = primedAt;
        } else {
            before = read();
            since.start();
        }
        primedAt.invalidate();
        const qint64 left = kSampleIntervalMs - since.elapsed();
        if (left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
        after = read();
        return since.elapsed();
    }

private:
    QMutex mutex;
    ReadFunction read;
    Reading primed;
    QElapsedTimer primedAt;
};
