// Offsets of the host's two-phase member-call record tagNET_FROM_APL (200
// bytes; the native layout with its checks is bridge/native/net_from_apl.h).
// Tested by tests/bridge.
namespace KelvroBridge
{
    public static class NetFromApl
    {
        public const int Size = 200;
        public const int Target = 0;
        public const int Candidates = 8;
        public const int Arguments = 16;
        public const int Result = 24;
        public const int ResultInterface = 32;
        public const int ByRefs = 40;
        public const int Exception = 48;
        public const int Done = 56;
        public const int Error = 64;
        public const int Setters = 72;
        public const int KeepObject = 80;
        public const int Argument = 88;
        public const int NeverEnclose = 168;
        public const int Requester = 176;
        public const int BaseCall = 184;
        public const int Chosen = 192;
        public const int Aborted = 196;
    }
}
