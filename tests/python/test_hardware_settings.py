"""Hardware-settings records from Python: constructors, polynomials, orderings and references."""

import json
import math

import pytest

NAN = math.nan
IDENTITY = [0.0, 1.0]
REPORTED = {
    "sync_channels": [
        {"uri": "MAIN:1:POT:U~VEX:1:VEX_U", "dimension": "voltage", "unit": "V", "polynomial": [0.0, 1.0]},
        {"uri": "MAIN:1:POT:I~VEX:1:VEX_I", "dimension": "current", "unit": "A", "polynomial": [0.0, 1.0]},
    ],
    "impedance_configurations": [
        {"numerator": "MAIN:1:POT:U~VEX:1:VEX_U", "denominator": "MAIN:1:POT:I~VEX:1:VEX_I", "impedance_name": ""},
    ],
    "async_channels": [{"uri": "MAIN:1:TEMP", "dimension": "temperature", "unit": "degC", "polynomial": [0.5, 2.0]}],
    "output_potentiostats": [
        {"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0.0, 1.0], "galvanostatic_polynomial": [0.1, -1.0]},
    ],
}


@pytest.fixture
def reported(testing):
    return testing.hardware_settings_from_json(json.dumps(REPORTED))


class Floaty:
    def __float__(self):
        return 4.5


@pytest.mark.parametrize("argument, expected", [
    ([], IDENTITY), ((), IDENTITY), ([2], [2.0]), ((1, 2.5), [1.0, 2.5]), ([Floaty()], [4.5]),
    (range(3), [0.0, 1.0, 2.0]), ([NAN, 1.0], [NAN, 1.0]), ("", IDENTITY),
])
def test_polynomial_constructors(ql, argument, expected):
    coefficients = ql.UserPolynomial(argument).coefficients
    assert len(coefficients) == len(expected)
    assert all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(coefficients, expected))


def test_polynomial_errors_and_coefficients(ql):
    assert ql.UserPolynomial(coefficients=[3.0]).coefficients == [3.0]
    with pytest.raises(TypeError):
        ql.UserPolynomial()
    for bad in (["x"], [1.0, None], "ab"):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
            ql.UserPolynomial(bad)
    for bad in (None, 1.0, {"a": 1.0}):
        with pytest.raises(TypeError):
            ql.UserPolynomial(bad)
    polynomial = ql.UserPolynomial([1.0])
    polynomial.coefficients = []
    assert polynomial.coefficients == []
    listed = polynomial.coefficients
    listed.append(1.0)
    assert polynomial.coefficients == []


@pytest.mark.parametrize("a, b, less", [
    ([1.0], [1.0, 0.0], True),
    ([2.0], [1.0, 5.0], False),
    ([1.0, 5.0], [2.0], True),
    ([1.0], [1.0], False),
    # NaN sorts after every number and equal to itself, so the order stays total.
    ([NAN], [1.0], False),
    ([1.0], [NAN], True),
    ([NAN], [NAN], False),
    ([NAN], [NAN, 0.0], True),
    ([math.inf], [NAN], True),
])
def test_polynomial_order(ql, a, b, less):
    assert (ql.UserPolynomial(a) < ql.UserPolynomial(b)) is less
    assert (ql.UserPolynomial(b) > ql.UserPolynomial(a)) is less


def test_orders_refuse_other_types(ql):
    for value in (ql.UserPolynomial([1.0]), ql.Vex4Connection(1, 2)):
        with pytest.raises(TypeError):
            value < 1
        with pytest.raises(TypeError):
            value.__lt__(ql.PotConnection(1, 2))


def test_sorting_connections_with_nan(ql):
    def connection(card, connector, coefficients, dimension="", unit=""):
        return ql.Vex4Connection(card, connector, ql.UserPolynomial(coefficients), dimension, unit)

    ordered = [
        connection(1, 2, [0.0, 1.0]),
        connection(1, 2, [0.0, NAN]),
        connection(1, 2, [NAN], "current"),
        connection(1, 2, [NAN], "current", "A"),
        connection(1, 3, [NAN]),
        connection(2, 0, [0.0, 1.0]),
    ]
    for i, a in enumerate(ordered):
        for j, b in enumerate(ordered):
            assert (a < b) is (i < j), (i, j)
    shuffled = sorted(reversed(ordered))
    assert [(c.card_index, c.connector_index, c.unit) for c in shuffled] == [
        (c.card_index, c.connector_index, c.unit) for c in ordered]


def test_connections(ql):
    vex4 = ql.Vex4Connection(1, 2)
    assert (vex4.card_index, vex4.connector_index, vex4.dimension, vex4.unit) == (1, 2, "", "")
    assert vex4.polynomial.coefficients == IDENTITY
    assert vex4.getPath() == "VEX4:1:CH2~VEX4:1:ADC2"
    assert ql.Vex4Connection(12, 30).getPath() == "VEX4:12:CH30~VEX4:12:ADC30"
    # The default polynomial is copied into every connection.
    vex4.polynomial.coefficients = [5.0]
    assert ql.Vex4Connection(1, 2).polynomial.coefficients == IDENTITY
    full = ql.Vex4Connection(card_index=2**64 - 1, connector_index=0, polynomial=ql.UserPolynomial([1.0]),
                             dimension="current", unit="A")
    assert (full.card_index, full.dimension, full.unit, full.polynomial.coefficients) == (2**64 - 1, "current", "A",
                                                                                            [1.0])
    pot = ql.PotConnection(card_index=3, connector_index=4)
    assert (pot.card_index, pot.connector_index) == (3, 4)
    for cls in (ql.Vex4Connection, ql.PotConnection):
        for args in ((-1, 2), (1.5, 2), (1, 2**64), ("1", 2), (1,)):
            with pytest.raises(TypeError):
                cls(*args)
    with pytest.raises(TypeError):
        pot.card_index = -1
    assert pot.card_index == 3


def test_channel_and_impedance_configurations(ql):
    polynomial = ql.UserPolynomial([0.5, 2.0])
    channel = ql.Channel("MAIN:1:POT:U~VEX:1:VEX_U", "voltage", "V", polynomial)
    assert (channel.uri, channel.dimension, channel.unit) == ("MAIN:1:POT:U~VEX:1:VEX_U", "voltage", "V")
    # The channel holds a copy; its polynomial property refers into the channel.
    polynomial.coefficients = [9.0]
    assert channel.polynomial.coefficients == [0.5, 2.0]
    view = channel.polynomial
    view.coefficients = [7.0]
    assert channel.polynomial.coefficients == [7.0]
    channel.polynomial = polynomial
    polynomial.coefficients = [8.0]
    assert channel.polynomial.coefficients == [9.0] and view.coefficients == [9.0]
    for args in (("u", "d", "unit"), ("u", "d", "unit", [1.0]), (1, "d", "unit", polynomial)):
        with pytest.raises(TypeError):
            ql.Channel(*args)

    impedance = ql.ImpedanceConfiguration("A", "B")
    assert (impedance.numerator, impedance.denominator, impedance.impedance_name) == ("A", "B", "")
    assert ql.ImpedanceConfiguration("A", "B", impedance_name="Z").impedance_name == "Z"
    with pytest.raises(TypeError):
        ql.ImpedanceConfiguration("A")

    numerator, denominator = ql.Vex4Connection(1, 1), ql.Vex4Connection(1, 2)
    vex4 = ql.Vex4ImpedanceConfiguration(numerator, denominator)
    assert vex4.impedance_name == "" and ql.Vex4ImpedanceConfiguration(numerator, denominator, "Z").impedance_name == "Z"
    numerator.connector_index = 4
    assert vex4.numerator.connector_index == 1
    vex4.denominator.polynomial.coefficients = [3.0]
    assert vex4.denominator.polynomial.coefficients == [3.0]
    vex4.numerator = numerator
    assert vex4.numerator.getPath() == "VEX4:1:CH4~VEX4:1:ADC4"
    with pytest.raises(TypeError):
        ql.Vex4ImpedanceConfiguration("VEX4:1:CH1", denominator)


@pytest.mark.parametrize("potentiostatic, galvanostatic", [
    ((), (IDENTITY, IDENTITY)),
    (((1, 2), "poly3"), ([1.0, 2.0], [3.0])),
    (([], []), (IDENTITY, IDENTITY)),
    (("", "poly-empty"), (IDENTITY, [])),
])
def test_potentiostat_configuration(ql, potentiostatic, galvanostatic):
    def argument(value):
        if value == "poly3":
            return ql.UserPolynomial([3.0])
        if value == "poly-empty":
            empty = ql.UserPolynomial([1.0])
            empty.coefficients = []
            return empty
        return value

    configuration = ql.PotentiostatConfiguration("MAIN:1:POT", *[argument(v) for v in potentiostatic])
    assert configuration.uri == "MAIN:1:POT"
    assert (configuration.potentiostatic_polynomial.coefficients,
            configuration.galvanostatic_polynomial.coefficients) == galvanostatic


def test_potentiostat_configuration_errors_and_assign(ql):
    for bad in (None, 1.0, ql.Vex4Connection(1, 2)):
        with pytest.raises(TypeError, match="^Expected sequence or UserPolynomial$"):
            ql.PotentiostatConfiguration("MAIN:1:POT", bad)
        with pytest.raises(TypeError, match="^Expected sequence or UserPolynomial$"):
            ql.PotentiostatConfiguration("MAIN:1:POT", galvanostatic_polynomial=bad)
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        ql.PotentiostatConfiguration("MAIN:1:POT", "ab")
    with pytest.raises(TypeError):
        ql.PotentiostatConfiguration()

    configuration = ql.PotentiostatConfiguration("MAIN:1:POT")
    result = configuration.__assign__("new")
    assert configuration.uri == "new" and result.uri == "new" and result is not configuration
    result.uri = "other"
    assert configuration.uri == "new"
    view = configuration.galvanostatic_polynomial
    view.coefficients = [2.0]
    assert configuration.galvanostatic_polynomial.coefficients == [2.0]


def test_reported_settings_lists(ql, reported):
    settings = reported
    assert type(settings) is ql.HardwareSettings
    with pytest.raises(TypeError, match="No constructor defined!$"):
        ql.HardwareSettings()
    assert [c.uri for c in settings.sync_channels] == ["MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I"]
    assert [(c.uri, c.unit, c.polynomial.coefficients) for c in settings.async_channels] == [
        ("MAIN:1:TEMP", "degC", [0.5, 2.0])]
    [impedance] = settings.impedance_configurations
    assert (impedance.numerator, impedance.denominator) == ("MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I")
    [pot] = settings.output_potentiostats
    assert (pot.uri, pot.galvanostatic_polynomial.coefficients) == ("MAIN:1:POT", [0.1, -1.0])

    # Items refer into the settings; the returned list itself is a new one.
    first = settings.sync_channels[0]
    polynomial = first.polynomial
    first.unit = "mV"
    polynomial.coefficients = [1.0, 1000.0]
    assert settings.sync_channels[0].unit == "mV"
    assert settings.sync_channels[0].polynomial.coefficients == [1.0, 1000.0]
    listed = settings.sync_channels
    listed.append(ql.Channel("VEX4:1:CH1~VEX4:1:ADC1", "current", "A", ql.UserPolynomial([])))
    assert len(settings.sync_channels) == 2

    # Assigning stores copies; items taken before stay usable.
    settings.sync_channels = listed
    listed[2].unit = "mA"
    assert [c.unit for c in settings.sync_channels] == ["mV", "A", "A"]
    settings.sync_channels = []
    assert settings.sync_channels == [] and first.unit == "mV" and polynomial.coefficients == [1.0, 1000.0]
    with pytest.raises(TypeError):
        settings.async_channels = [impedance]
    with pytest.raises(TypeError):
        settings.output_potentiostats = "MAIN:1:POT"
    assert len(settings.async_channels) == 1 and len(settings.output_potentiostats) == 1
    settings.impedance_configurations = (impedance, ql.ImpedanceConfiguration("A", "B", "Z"))
    assert [i.impedance_name for i in settings.impedance_configurations] == ["", "Z"]


def test_docstrings(ql):
    assert ql.HardwareSettings.__doc__.splitlines()[1] == "    Class which contains the settings adopted by the TQ8."
    assert "    Class which contains the settings of a VEX4 channel." in ql.Vex4Connection.__init__.__doc__
    assert "\n    Get the path of the VEX4 as string.\n\n    :returns: the path as string\n" in ql.Vex4Connection.getPath.__doc__
    assert ql.UserPolynomial.coefficients.__doc__ == "Array containing the coefficients of the polynomial."
