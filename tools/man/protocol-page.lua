-- Pandoc filter that makes a section-7 manual page of docs/protocol.md: the
-- document's title becomes the NAME line (after the page's name, given as
-- the metadata field "name"), the text before its first section the
-- DESCRIPTION, and each of its sections a section of the page.
local function lower_first(text)
  return text:sub(1, 1):lower() .. text:sub(2)
end

function Pandoc(doc)
  local blocks = pandoc.List()
  local whatis = nil
  for _, block in ipairs(doc.blocks) do
    if whatis == nil and block.t == 'Header' and block.level == 1 then
      whatis = lower_first(pandoc.utils.stringify(block.content))
      blocks:insert(pandoc.Header(1, 'NAME'))
      blocks:insert(pandoc.Para(pandoc.utils.stringify(doc.meta.name) .. ' - ' .. whatis))
      blocks:insert(pandoc.Header(1, 'DESCRIPTION'))
    elseif block.t == 'Header' then
      block.level = math.max(block.level - 1, 1)
      blocks:insert(block)
    else
      blocks:insert(block)
    end
  end
  if whatis == nil then
    error('the document has no title (a first-level heading) for the NAME line')
  end
  doc.blocks = blocks
  return doc
end
