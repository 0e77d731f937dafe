"""The real-daemon environment leaves nothing behind, also when its set-up
fails half-way or a test leaves the stick mounted."""

import unittest

import real_udisks


class Boom(Exception):
    pass


def setUpModule():
    reason = real_udisks.missing_requirement()
    if reason:
        real_udisks.skip_module(reason)


class Teardown(unittest.TestCase):
    def test_failure_after_the_partitions_exist_undoes_everything(self):
        env = real_udisks.RealUdisks()
        seen = {}

        def fail_instead_of_udisksd():
            seen["nodes"] = sorted(env.our_nodes())
            raise Boom()
        env._start_udisksd = fail_instead_of_udisksd
        with self.assertRaises(Boom):
            env.start()
        self.assertEqual(len(seen["nodes"]), 6, seen)   # two disks, four partitions
        self.assertEqual(env.leftovers(), [])

    def test_stop_after_a_mount_left_by_a_test(self):
        env = real_udisks.RealUdisks().start()
        try:
            target = env.mount(env.stick.ext4)
            self.assertIn((env.stick.ext4.node, target), real_udisks.mounts())
        finally:
            env.stop()
        self.assertEqual(env.leftovers(), [])
        env.stop()   # a second stop does nothing
        self.assertEqual(env.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
