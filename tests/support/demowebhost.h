#pragma once

// The demo center's web host for tests and benchmarks: the sign-in service and the built map page
// over HTTPS with a CA of its own, on free loopback ports, its keys in a folder that goes with it.

#include "tools/democenter/webhost.h"

#include <QTemporaryDir>

#include <functional>

namespace tarnwick::testing {

namespace detail {
// Made before the host, so that the folder outlives it.
struct DemoWebHostFolder {
    QTemporaryDir folder;
};
} // namespace detail

class DemoWebHost : private detail::DemoWebHostFolder, public democenter::WebHost {
public:
    using Adjust = std::function<void(democenter::WebHostOptions&)>;
    // Started at once; `adjust` may change the options first. Not started when `started` is false:
    // a web host that is down, on the port the options name.
    explicit DemoWebHost(const Adjust& adjust = {}, bool started = true)
        : democenter::WebHost(options(folder.path(), adjust)) {
        if (started)
            start();
    }

    // The folder of its certificates and keys.
    QString dataDir() const { return folder.path(); }

private:
    static democenter::WebHostOptions options(const QString& dataDir, const Adjust& adjust) {
        democenter::WebHostOptions o;
        o.dataDir = dataDir;
        o.signInPort = 0;
        o.webPort = 0;
        if (adjust)
            adjust(o);
        return o;
    }
};

} // namespace tarnwick::testing
