// A failure the library reported: its status and the library's text for it.
using System;

namespace Zumavo
{
    [Serializable]
    public class ZumavoException : Exception
    {
        public Status Status { get; private set; }

        // The library's one line for the status, without what was being done.
        public string StatusText { get; private set; }

        public ZumavoException(Status status, string doing)
            : base(doing + ": " + Native.StatusText((int)status) + " (" + status + ", " + (int)status + ")")
        {
            Status = status;
            StatusText = Native.StatusText((int)status);
        }
    }
}
