// bench-influx-lines ARCHIVE OUT.txt DATABASE MEASUREMENT: the line-protocol points that
// plovantis-decode --send-influx sends for the archive, as a file `influx -import` takes (its
// DDL and DML headers first), so that the benchmark can time InfluxDB's own import of the very
// points we write. The archive should be a copy: what was "written" is recorded in it.

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "archive/Archive.h"
#include "archive/InfluxProgress.h"
#include "network/Http.h"
#include "network/InfluxWriter.h"

using namespace plovantis;

namespace {

// Takes every write's body (un-gzipped) into the file and answers 204.
class IntoFile final : public HttpTransport {
  public:
    explicit IntoFile(std::ofstream& out) : out_(out) {}
    HttpResponse send(const HttpRequest& request) override {
        bool gzip = false;
        for (const auto& [name, value] : request.headers) gzip |= name == "Content-Encoding";
        if (!gzip) {
            out_ << request.body;
        } else {
            z_stream stream{};
            inflateInit2(&stream, 15 + 16);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(request.body.data()));
            stream.avail_in = static_cast<uInt>(request.body.size());
            char buffer[1 << 16];
            int result = Z_OK;
            while (result == Z_OK) {
                stream.next_out = reinterpret_cast<Bytef*>(buffer);
                stream.avail_out = sizeof buffer;
                result = inflate(&stream, Z_NO_FLUSH);
                out_.write(buffer, static_cast<std::streamsize>(sizeof buffer - stream.avail_out));
            }
            inflateEnd(&stream);
        }
        HttpResponse response;
        response.status = 204;
        return response;
    }

  private:
    std::ofstream& out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bench-influx-lines ARCHIVE OUT.txt DATABASE MEASUREMENT\n";
        return 2;
    }
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(argv[1], reason);
    if (!archive) {
        std::cerr << reason << '\n';
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << "# DDL\nCREATE DATABASE " << argv[3] << "\n# DML\n# CONTEXT-DATABASE: " << argv[3]
        << "\n";
    IntoFile transport(out);
    InfluxDestination destination;
    destination.url = "http://127.0.0.1:1";
    destination.database = argv[3];
    destination.measurement = argv[4];
    StopSignal stop;
    InfluxWriter writer(transport, destination, std::nullopt, "", stop, {});
    const InfluxSyncResult result = InfluxSync(*archive, writer).run();
    out.close();
    if (!result.ok || !out) {
        std::cerr << "cannot write " << argv[2] << ": " << result.message << '\n';
        return 1;
    }
    std::cout << result.counts.written << " points\n";
    return 0;
}
