"""Saving over an existing file from Python: what the replaced file was stays what it is."""

import os
import stat

import pytest


@pytest.fixture
def save(ql):
    exporter = ql.xml.QXmlExporter()

    def run(path, comment="new"):
        return exporter.save_as_file_standalone(ql.xml.Measurement(), path, comment)

    return run


def comment_of(ql, path):
    return ql.xml.QXmlImporter().read_file_info(path).comment


def test_mode_and_symbolic_link_are_kept(ql, save, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    target = data / "kept.xml"
    assert not save(target, "old")
    os.chmod(target, 0o600)
    link = tmp_path / "link.xml"
    link.symlink_to(os.path.join("data", "kept.xml"))

    assert not save(link, "through the link")
    assert link.is_symlink() and os.readlink(link) == os.path.join("data", "kept.xml")
    assert comment_of(ql, target) == "through the link"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(p.name for p in data.iterdir()) == ["kept.xml"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data", "link.xml"]


def test_new_file_mode_follows_the_umask(ql, save, tmp_path):
    old = os.umask(0o027)
    try:
        assert not save(tmp_path / "new.xml")
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "new.xml").stat().st_mode) == 0o640


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write a read-only file, so a save must not refuse it")
def test_read_only_file_is_refused(ql, save, tmp_path):
    target = tmp_path / "read_only.xml"
    assert not save(target, "old")
    os.chmod(target, 0o444)
    error = save(target)
    assert error.get_error_code_enum() is ql.ErrorCodeEnum.FILE_COULD_NOT_BE_OPENED
    assert comment_of(ql, target) == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["read_only.xml"]


def test_name_at_the_length_limit_saves(ql, save, tmp_path):
    limit = os.pathconf(tmp_path, "PC_NAME_MAX")
    target = tmp_path / ("n" * (limit - 4) + ".xml")
    assert not save(target, "old")
    assert not save(target, "again")
    assert comment_of(ql, target) == "again"
    assert [p.name for p in tmp_path.iterdir()] == [target.name]
