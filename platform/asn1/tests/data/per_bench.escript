#!/usr/bin/env escript
%%! +S 1:1 +SDcpu 1:1 +SDio 1 +sbwt none +sbwtdcpu none +sbwtdio none
%% The peer of the PER benchmark: compiles an ASN.1 module with Erlang's own ASN.1 compiler in
%% the PER variant named (per: aligned, uper: unaligned), then for each case line ("Type hex")
%% decodes the octets and encodes the value back, and times both in a loop on the VM's CPU
%% time. Prints one line a case: "ok|differs DECODE_NS ENCODE_NS" (CPU nanoseconds a message,
%% the best of the rounds: on a shared machine what others run only adds), or "error ..." when
%% the case does not round-trip.
%% Usage: per_bench.escript DIR MODULE per|uper CASES ROUNDS MILLISECONDS_A_ROUND
%% The script itself is compiled, not interpreted, so that the loops cost what they cost in a
%% program.
-mode(compile).

main([Dir, Module, Rule, Cases, Rounds, Millis]) ->
    case code:which(asn1ct) of
        non_existing ->
            io:format("no asn1 application (Debian package erlang-asn1)~n"),
            halt(2);
        _ -> ok
    end,
    case asn1ct:compile(filename:join(Dir, Module ++ ".asn"),
                        [list_to_atom(Rule), {outdir, Dir}, noobj]) of
        ok -> ok;
        Error -> io:format("module does not compile: ~p~n", [Error]), halt(3)
    end,
    {ok, Mod, Beam} = compile:file(filename:join(Dir, Module ++ ".erl"), [binary, {i, Dir}]),
    {module, Mod} = code:load_binary(Mod, Module, Beam),
    {ok, Text} = file:read_file(Cases),
    Lines = [L || L <- string:split(binary_to_list(Text), "\n", all), L =/= ""],
    lists:foreach(fun(Line) ->
                          run_case(Mod, Line, list_to_integer(Rounds), list_to_integer(Millis))
                  end, Lines);
main(_) ->
    io:format("usage: per_bench.escript DIR MODULE per|uper CASES ROUNDS MILLISECONDS~n"),
    halt(1).

run_case(Mod, Line, Rounds, Millis) ->
    [TypeText, Hex] = string:split(Line, " "),
    Type = list_to_atom(TypeText),
    Bin = binary:decode_hex(list_to_binary(Hex)),
    case catch Mod:decode(Type, Bin) of
        {ok, Value} ->
            Same = case catch Mod:encode(Type, Value) of
                       {ok, Bin} -> "ok";
                       _ -> "differs"
                   end,
            Dec = fun(N) -> decode_loop(Mod, Type, Bin, N) end,
            Enc = fun(N) -> encode_loop(Mod, Type, Value, N) end,
            DecN = iterations(Dec, Millis),
            EncN = iterations(Enc, Millis),
            {DecT, EncT} = rounds(Dec, DecN, Enc, EncN, Rounds, [], []),
            io:format("~s ~b ~b~n", [Same, round(DecT), round(EncT)]);
        Other ->
            io:format("error ~0p~n", [Other])
    end.

%% The interleaved rounds' best, in nanoseconds a call.
rounds(_, _, _, _, 0, Ds, Es) ->
    {lists:min(Ds), lists:min(Es)};
rounds(Dec, DecN, Enc, EncN, K, Ds, Es) ->
    D = cpu_ns(Dec, DecN) / DecN,
    E = cpu_ns(Enc, EncN) / EncN,
    rounds(Dec, DecN, Enc, EncN, K - 1, [D | Ds], [E | Es]).

%% Calls a round takes to run about Millis milliseconds of CPU time.
iterations(F, Millis) ->
    iterations(F, Millis, 16).
iterations(F, Millis, N) ->
    T = cpu_ns(F, N),
    if
        T >= Millis * 1000000 div 4 -> max(1, round(N * Millis * 1000000 / T));
        true -> iterations(F, Millis, N * 4)
    end.

%% The VM's CPU time (every thread of it, in milliseconds: a round runs long enough for that).
cpu_ns(F, N) ->
    erlang:garbage_collect(),
    {Start, _} = statistics(runtime),
    F(N),
    {End, _} = statistics(runtime),
    (End - Start) * 1000000.

decode_loop(_, _, _, 0) -> ok;
decode_loop(Mod, Type, Bin, N) ->
    {ok, _} = Mod:decode(Type, Bin),
    decode_loop(Mod, Type, Bin, N - 1).

encode_loop(_, _, _, 0) -> ok;
encode_loop(Mod, Type, Value, N) ->
    {ok, _} = Mod:encode(Type, Value),
    encode_loop(Mod, Type, Value, N - 1).
