#!/usr/bin/env escript
%% The reference encoder of the codec tests: compiles an ASN.1 module with Erlang's own ASN.1
%% compiler in the PER variant named (per: aligned, uper: unaligned) and encodes one value a
%% line ("TypeName ErlangTerm") of the cases file, printing the encoding in hex or an error.
%% Usage: per_encode.escript DIR MODULE per|uper CASES
main([Dir, Module, Rule, Cases]) ->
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
    lists:foreach(fun(Line) -> encode_line(Mod, Line) end, Lines);
main(_) ->
    io:format("usage: per_encode.escript DIR MODULE per|uper CASES~n"),
    halt(1).

encode_line(Mod, Line) ->
    [Type, Term] = string:split(Line, " "),
    {ok, Tokens, _} = erl_scan:string(Term ++ "."),
    {ok, Exprs} = erl_parse:parse_exprs(Tokens),
    {value, Value, _} = erl_eval:exprs(Exprs, []),
    case catch Mod:encode(list_to_atom(Type), Value) of
        {ok, Bytes} ->
            io:format("~s~n", [[io_lib:format("~2.16.0b", [B]) || <<B>> <= Bytes]]);
        Other ->
            io:format("error ~0p~n", [Other])
    end.
