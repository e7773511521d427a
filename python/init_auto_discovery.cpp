/*
 * Registers two classes: DiscoveredDevice, a read-only record of one device's address, port and
 * recovery flag, and AutoDiscovery, a scanner whose `discover` returns a list of those records.
 * Each class object is created first and gets its Python members only later, inside the
 * `r.members` callbacks, so every class exists before any member definition refers to it. The
 * scanner's time-out comes in as a Duration in whole milliseconds and is narrowed to the signed
 * count that AutoDiscovery takes.
 */
#include "duration.hpp"
#include "interpreter_lock.hpp"
#include "record_binding.hpp"
#include "registrations.hpp"

#include "discovery/auto_discovery.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quavel::python {

void init_auto_discovery(Registration& r, py::module_& m) {
    using D = DiscoveredDevice;
    auto device = readOnlyRecord(r, m, "DiscoveredDevice",
                   "\n"
                   "    Network location of a device found by :class:`quavel_link.AutoDiscovery`.\n"
                   "\n"
                   "    Only contains the address and port. To read a device's details\n"
                   "    (serial number, model, firmware, ...), construct a :class:`quavel_link.QuavelLink`\n"
                   "    with the address and port and call :meth:`quavel_link.QuavelLink.id`.\n",
                   field("ip_address", &D::ip_address, "IPv4 address of the device."),
                   field("port", &D::port, "Port the device listens on."),
                   field("recovery_mode", &D::recovery_mode, "True if the device is in recovery mode."));
    // The captured `device` is a copy of the class handle and refers to the same Python class. The
    // lambda is `mutable` because `def_property_readonly` and `def` are not const members.
    r.members([device]() mutable {
        // Plain string concatenation: the port is held as text, so the result is the address, a
        // colon and the port text, with no validation or formatting.
        device.def_property_readonly(
            "url", [](const D& device) { return device.ip_address + ":" + device.port; },
            "\n    Address and port in ``ip:port`` notation.\n")
        .def("__repr__", [](const D& device) {
            // The port is quoted as a string and the flag is written as a Python literal, so the
            // text reads like a constructor call.
            return "DiscoveredDevice(ip_address='" + device.ip_address + "', port='" + device.port +
                   "', recovery_mode=" + (device.recovery_mode ? "True" : "False") + ")";
        });
    });

    // Only the class object is created here; the constructor and `discover` are attached in the
    // deferred callback below.
    py::class_<AutoDiscovery> autoDiscoveryClass(m, "AutoDiscovery",
                              "\n"
                              "    Discovers Quavel devices on the local network.\n"
                              "\n"
                              "    Broadcasts a discovery request on every local network interface; reachable\n"
                              "    devices answer with their address and port.\n");
    // As above, capturing by copy shares the one Python class object, and `mutable` lets `def` be
    // called on the copy.
    r.members([=]() mutable {
        // A timedelta, or a float in seconds; an int is refused. Truncated to whole milliseconds.
        autoDiscoveryClass.def(py::init([](Duration timeout) {
                 // Duration is unsigned but AutoDiscovery takes a signed count. Values above the
                 // largest int64 are clamped first, so the cast cannot wrap to a negative
                 // time-out. For example, a float `inf` saturates to the uint64 maximum in
                 // Duration and ends up as 2^63-1 here.
                 constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                 // The default `Duration{3000}` is a three-second scan.
                 return AutoDiscovery(static_cast<std::int64_t>(std::min(timeout.milliseconds, limit)));
             }),
             py::arg("discovery_timeout") = Duration{3000},
             "\n"
             "    Create an auto discovery scanner.\n"
             "\n"
             "    :param discovery_timeout: how long to listen for device responses as a :class:`datetime.timedelta`\n")
        // The scan waits for its whole time-out: other Python threads run meanwhile.
        .def("discover", &AutoDiscovery::discover, py::call_guard<ReleasedInterpreterLock>(),
             "\n"
             "    Scan the local network for Quavel devices.\n"
             "\n"
             "    Broadcasts a discovery request on every local network interface and blocks\n"
             "    until the timeout passed to the constructor has elapsed, then returns the\n"
             "    devices that answered.\n"
             "\n"
             "    .. code-block:: python\n"
             "\n"
             "        from datetime import timedelta\n"
             "        import quavel_link\n"
             "\n"
             "        scanner = quavel_link.AutoDiscovery(timedelta(seconds=3))\n"
             "        devices = scanner.discover()\n"
             "        print(f\"found {len(devices)} device(s)\")\n"
             "        for device in devices:\n"
             "            marker = \" (recovery mode)\" if device.recovery_mode else \"\"\n"
             "            print(device.url + marker)\n"
             "            print(repr(device))\n"
             "\n"
             "    The returned objects contain only the address and port. To read a device's serial number,\n"
             "    model name, firmware version and so on, pass its address and port to a\n"
             "    :class:`quavel_link.QuavelLink` and call :meth:`quavel_link.QuavelLink.id`,\n"
             "    which queries the identification without establishing a persistent connection.\n"
             "\n"
             "    :returns: list of :class:`quavel_link.DiscoveredDevice` objects found on the network\n");
    });
}

}  // namespace quavel::python
