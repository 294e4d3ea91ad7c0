// The platform's bookings reader (ReadPlatformRoot: one SAX pass into the records) against
// nlohmann::json::parse of the same text into a JSON tree, measured in the same run on
// generated documents of two sizes: what reading the records costs beside parsing alone.
//
//   ov_bench_platform_reader [--bookings N] [--small N] [--items N] [--reps N] [--millis N]
//
// Each side reads the document over and over for at least --millis per run; the median of
// --reps runs is reported as documents/s and MB/s, with the reader's time as a multiple of the
// parser's. Timings are reported, never checked; the exit code is 1 when the reader did not
// find every booking and item of the document.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_objects.h"

#include "bench_support.h"
#include "support/platform_document.h"

namespace {

using ov::bench::forEachOption;
using ov::bench::median;
using ov::bench::parseCount;
using Clock = std::chrono::steady_clock;

struct Options {
    long bookings = 500;
    long small = 1;
    long items = 3;
    int reps = 5;
    long millis = 500;
};

void usage(std::ostream& out) {
    out << "usage: ov_bench_platform_reader [--bookings N] [--small N] [--items N] [--reps N]"
           " [--millis N]\n"
           "  --bookings  bookings of the large document (500)\n"
           "  --small     bookings of the small document (1)\n"
           "  --items     items per booking (3)\n"
           "  --reps      runs of each side; the median is reported (5)\n"
           "  --millis    least time of one run, in milliseconds (500)\n";
}

// Seconds per document of `read`, the median of the runs.
template <class Read>
double secondsPerDocument(const Options& o, Read&& read) {
    std::vector<double> runs;
    const auto least = std::chrono::milliseconds(o.millis);
    for (int r = 0; r < o.reps; ++r) {
        long documents = 0;
        const auto start = Clock::now();
        auto now = start;
        do {
            read();
            ++documents;
            now = Clock::now();
        } while (now - start < least);
        runs.push_back(std::chrono::duration<double>(now - start).count() /
                       static_cast<double>(documents));
    }
    return median(runs);
}

// The bookings and items the reader found.
long countItems(const ov::TPlatformRoot& root) {
    long items = 0;
    for (const auto& r : root.Reservations) {
        items += static_cast<long>(r.ReservationItems.size());
    }
    for (const auto& s : root.Sales) {
        items += static_cast<long>(s.SaleItems.size());
    }
    return items;
}

// Measures both sides on one document; false when the reader missed something.
bool measure(const Options& o, long bookings) {
    ov::test::PlatformDocumentShape shape;
    shape.bookings = bookings;
    shape.itemsPerBooking = o.items;
    const std::string text = ov::test::PlatformDocument(shape);

    const ov::TPlatformRoot root = ov::ReadPlatformRoot(text);
    const long read = static_cast<long>(root.Reservations.size() + root.Sales.size());
    if (read != bookings || countItems(root) != bookings * o.items) {
        std::cerr << "reader found " << read << " bookings and " << countItems(root)
                  << " items, the document has " << bookings << " and " << bookings * o.items
                  << "\n";
        return false;
    }

    std::size_t sink = 0;
    const double reader = secondsPerDocument(o, [&] {
        const ov::TPlatformRoot once = ov::ReadPlatformRoot(text);
        sink += once.Reservations.size() + once.Sales.size();
    });
    const double parser =
        secondsPerDocument(o, [&] { sink += nlohmann::json::parse(text).size(); });
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf(
        "%6ld bookings x %ld items, %9.3f MB: ReadPlatformRoot %9.1f docs/s %7.1f MB/s"
        " | json::parse %9.1f docs/s %7.1f MB/s | reader/parse time %.2f\n",
        bookings, o.items, mb, 1 / reader, mb / reader, 1 / parser, mb / parser, reader / parser);
    return sink > 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o;
        forEachOption(argc, argv, usage, [&o](std::string_view a, const char* v) {
            if (a == "--bookings") {
                o.bookings = parseCount(a, v);
            } else if (a == "--small") {
                o.small = parseCount(a, v);
            } else if (a == "--items") {
                o.items = parseCount(a, v);
            } else if (a == "--reps") {
                o.reps = static_cast<int>(std::min(parseCount(a, v), 1000L));
            } else if (a == "--millis") {
                o.millis = parseCount(a, v);
            } else {
                return false;
            }
            return true;
        });
        bool ok = measure(o, o.small);
        if (o.bookings != o.small) {
            ok = measure(o, o.bookings) && ok;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "ov_bench_platform_reader: " << e.what() << "\n";
        return 2;
    }
}
