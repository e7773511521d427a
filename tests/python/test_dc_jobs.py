import pytest


def test_job_base_cannot_be_created(ql):
    with pytest.raises(TypeError, match="No constructor defined"):
        ql.AbstractMeasurementJob()

    class Sub(ql.AbstractMeasurementJob):
        pass

    with pytest.raises(TypeError):
        Sub()
