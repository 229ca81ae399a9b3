-- Pandoc filter for the manual pages: section headings in capitals, as
-- manual pages have them; no line broken after a hyphen, so that options and
-- names stay whole; and tables narrow enough for an 80-column terminal (the
-- man writer spreads a table over 70 ens, which with the page's indent and
-- the column gaps is wider than the line), with code in their cells
-- breakable after "(" and "," (a signature is longer than a cell is wide).
local table_share = 0.85

function Meta(meta)
  meta['header-includes'] = pandoc.MetaBlocks({ pandoc.RawBlock('man', '.cflags 0 -') })
  return meta
end

function Header(header)
  if header.level == 1 then
    return pandoc.walk_block(header, {
      Str = function(text) return pandoc.Str(pandoc.text.upper(text.text)) end,
      Code = function(code) return pandoc.Code(pandoc.text.upper(code.text)) end,
    })
  end
end

local function breakable(code)
  local parts = pandoc.List()
  local piece = ''
  for character in code.text:gmatch('.') do
    piece = piece .. character
    if character == '(' or character == ',' then
      parts:insert(pandoc.Code(piece))
      parts:insert(pandoc.RawInline('man', '\\:'))
      piece = ''
    end
  end
  if piece ~= '' then parts:insert(pandoc.Code(piece)) end
  return parts
end

function Table(tbl)
  tbl = pandoc.walk_block(tbl, { Code = breakable })
  local columns = #tbl.colspecs
  for i, spec in ipairs(tbl.colspecs) do
    local width = spec[2]
    if type(width) ~= 'number' then width = 1 / columns end
    tbl.colspecs[i] = { spec[1], width * table_share }
  end
  return tbl
end
