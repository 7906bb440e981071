// The library's statuses by name, with the header's numbers
// (ZUMAVO_WS_SDK_STATUS_TABLE): 0 is success, every failure is negative.
// E_SERVICE_CLOSED to E_SILENT are never returned; they say in the state why a
// connection ended.
namespace Zumavo
{
    public enum Status
    {
        OK = 0,
        E_ARGUMENT = -1,
        E_RESOLVE = -2,
        E_CONNECT = -3,
        E_HANDSHAKE = -4,
        E_TIMEOUT = -5,
        E_ALREADY_OPEN = -6,
        E_NOT_OPEN = -7,
        E_NO_FRAME = -8,
        E_NOT_SUPPORTED = -9,
        E_FOOT_POINTS = -10,
        E_COORDINATE_TEXT = -11,
        E_SEND = -12,
        E_INTERNAL = -13,
        E_SERVICE_CLOSED = -14,
        E_CONNECTION_LOST = -15,
        E_PROTOCOL = -16,
        E_SILENT = -17,
        E_NOT_READY = -18,  // frame_age_ns: the service's clock is not estimated yet on this connection
    }
}
