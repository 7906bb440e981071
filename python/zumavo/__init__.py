"""zumavo: the pose stream library (zumavo_ws_sdk) from Python, over its C functions with ctypes."""
from ._version import __version__
from ._library import ENVIRONMENT_VARIABLE, library_version, load_library
from .avatar import Avatar, find_sample_avatar, load_avatar
from .client import DEFAULT_PORT, Client, FrameStream
from .errors import (ArgumentError, AvatarError, ConnectionLost, ConnectionRefused, Error,
                     HandshakeRejected, InternalError, NameNotFound, SendError, StateError, Timeout,
                     error_for)
from .skeleton import JOINT_INDEX, JOINT_NAMES, JOINT_QUAT_INDEX, PARENTS, pose_joints
from .state import Connection, State
from .status import Status
from .frames import (FRAME_DTYPE, FRAME_SIZE, TAKE_DTYPE, Frame, TakeError, check_take_destination,
                     frames_to_array, load_take, save_take)

__all__ = [
    "ENVIRONMENT_VARIABLE", "library_version", "load_library", "Avatar", "find_sample_avatar",
    "load_avatar", "Client", "DEFAULT_PORT", "FrameStream", "Connection", "State", "TakeError", "__version__",
    "ArgumentError", "AvatarError", "ConnectionLost", "ConnectionRefused", "Error",
    "HandshakeRejected", "InternalError", "NameNotFound", "SendError", "StateError", "Timeout",
    "error_for", "Status", "FRAME_DTYPE", "FRAME_SIZE", "TAKE_DTYPE", "Frame", "frames_to_array", "load_take",
    "save_take", "check_take_destination", "JOINT_INDEX", "JOINT_NAMES", "JOINT_QUAT_INDEX", "PARENTS",
    "pose_joints",
]
